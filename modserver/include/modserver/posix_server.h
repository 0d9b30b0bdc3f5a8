// Serves a Module over the POSIX transport (docs/transport.md): listens on
// <dir>/UIPCMAIN and/or <dir>/FS98MAIN as the module's configuration and
// fault switches say (re-checked every few milliseconds), serves every
// connection on its own thread, validates every frame, opens the client's
// shared block by name (O_RDWR; never creates or unlinks it) and answers it.
//
// Thread: Start and Stop from one controlling thread; the module may be
// changed from any thread while serving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "modserver/module.h"

namespace fr::modserver {

// One request frame as a connection delivers it (docs/transport.md): a
// 4-byte length field, then a body of that many bytes.
struct RequestFrame {
  uint32_t sequence = 0;
  uint32_t message = 0;
  std::string_view name;  // the block's name; points into the body
};

// The body length announced by a frame's 4-byte length field, or 0 when it
// lies outside 19..277 (the connection is then closed).
[[nodiscard]] uint32_t RequestBodyLength(const uint8_t* lengthField);

// Parses a body of `length` bytes (as accepted by RequestBodyLength). Reads
// nothing outside [body, body + length). False when the name length does
// not match the frame length or the name holds a byte a block name cannot
// hold; the connection is then closed.
[[nodiscard]] bool ParseRequestBody(const uint8_t* body, uint32_t length, RequestFrame* frame);

class PosixServer {
 public:
  // runtimeDir empty: the default runtime directory. The module is not
  // owned and must outlive the server.
  explicit PosixServer(Module& module, std::string runtimeDir = {});
  PosixServer(const PosixServer&) = delete;
  PosixServer& operator=(const PosixServer&) = delete;
  // Stops the server if it runs.
  ~PosixServer();

  // Prepares the runtime directory, starts listening and returns at once.
  // False (with *error) when the directory is refused or a socket cannot be
  // bound (for example because another live module listens there).
  [[nodiscard]] bool Start(std::string* error);
  // Closes every connection, removes the sockets and joins every thread.
  void Stop();

  [[nodiscard]] const std::string& RuntimeDirectory() const;
  // After a failed Start: whether it failed because another live module
  // already listens on one of the sockets.
  [[nodiscard]] bool AnotherModuleListens() const;
  // Connections accepted since Start.
  [[nodiscard]] unsigned ConnectionsAccepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace fr::modserver
