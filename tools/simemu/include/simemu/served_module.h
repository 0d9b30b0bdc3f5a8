// A Module served over this platform's real transport, with the matching
// client-side transport: the Win32 window-message server and Win32Transport
// on Windows, the POSIX socket server and PosixTransport (in a private
// runtime directory of its own) elsewhere. Lets one test source check the
// IPC client against the emulator on every platform.
//
// On Windows the module's windows are visible to every process on the
// desktop, so only one ServedModule should run at a time there.
//
// Thread: Start, Stop and MakeTransport from one controlling thread; the
// module may be changed from any thread.
#pragma once

#include <memory>
#include <string>

#include "modserver/module.h"
#include "simlink/transport.h"

namespace fr::simemu {
// The module itself is the module server's (modserver/).
using modserver::Module;

class ServedModule {
 public:
  explicit ServedModule(Module::Config config = {});
  ServedModule(const ServedModule&) = delete;
  ServedModule& operator=(const ServedModule&) = delete;
  // Stops the server and removes the private runtime directory.
  ~ServedModule();

  [[nodiscard]] Module& module() { return m_module; }
  // Starts serving; false with *error when the server cannot start.
  [[nodiscard]] bool Start(std::string* error);
  // Stops serving: the module's windows (or sockets) disappear.
  void Stop();
  // A new client-side transport that reaches this module.
  [[nodiscard]] std::unique_ptr<simlink::Transport> MakeTransport() const;

  // "win32" or "posix".
  [[nodiscard]] static const char* TransportName();

 private:
  struct Server;
  Module m_module;
  std::string m_dir;  // POSIX: the private runtime directory
  std::unique_ptr<Server> m_server;
};

// A client-side transport for a module served by another process in the
// default place (simemu): Win32Transport, or PosixTransport on the default
// runtime directory.
[[nodiscard]] std::unique_ptr<simlink::Transport> MakeDefaultTransport();

}  // namespace fr::simemu
