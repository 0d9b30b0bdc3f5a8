// A transport that hands the client's block straight to a Module in the
// same process: no sockets, no shared memory, no real time. Pause() and the
// time an exchange costs (the 2000 ms of a time-out, a late answer) go
// through the function given at construction, so a test runs under virtual
// time. The module's fault switches apply.
//
// Thread: the one thread that owns the client above it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "modserver/module.h"
#include "simlink/transport.h"

namespace fr::simemu {
// The module itself is the module server's (modserver/).
using modserver::Module;

class InProcessTransport final : public simlink::Transport {
 public:
  // Neither the module nor anything the function refers to is owned; both
  // must outlive the transport. pause(ms) is called for every pause and for
  // the time every exchange takes.
  InProcessTransport(Module& module, std::function<void(uint32_t)> pause,
                     uint32_t processId = 0x1A2C);
  ~InProcessTransport() override;

  simlink::Handle FindModuleWindow(const char* className) override;
  void ReleaseModuleWindow(simlink::Handle window) override;
  uint32_t RegisterMessage(const char* name) override;
  uint32_t ProcessId() override { return m_processId; }
  uint16_t AddAtom(const char* name) override;
  void DeleteAtom(uint16_t atom) override;
  simlink::Handle CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) override;
  void* MapView(simlink::Handle mapping, uint32_t size) override;
  void UnmapView(void* view) override;
  void CloseMapping(simlink::Handle mapping) override;
  bool SendTimeout(simlink::Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                   uint32_t timeoutMs, uintptr_t* reply) override;
  uint32_t LastError() override { return m_lastError; }
  void Pause(uint32_t ms) override;

  // Makes CreateMapping report the name as already taken.
  void TakeName(const std::string& name);
  // Counters for tests.
  [[nodiscard]] uint32_t Sends() const { return m_sends; }
  [[nodiscard]] uint32_t Pauses() const { return m_pauses; }
  [[nodiscard]] size_t OpenWindows() const { return m_windows.size(); }
  [[nodiscard]] size_t OpenMappings() const { return m_mappings.size(); }
  [[nodiscard]] size_t Atoms() const { return m_atoms.size(); }

 private:
  struct Mapping {
    std::string name;
    std::unique_ptr<uint8_t[]> block;
    uint32_t size = 0;
  };

  Module& m_module;
  std::function<void(uint32_t)> m_pause;
  uint32_t m_processId;
  uint32_t m_lastError = 0;
  uint32_t m_sends = 0;
  uint32_t m_pauses = 0;
  simlink::Handle m_nextHandle = 1;
  uint16_t m_nextAtom = 0xC000;
  std::map<simlink::Handle, bool> m_windows;  // window -> connection dropped
  std::map<simlink::Handle, Mapping> m_mappings;
  std::map<uint16_t, std::string> m_atoms;
  std::set<std::string> m_takenNames;
};

}  // namespace fr::simemu
