// The Windows transport of the simulator link: the real window lookup,
// registered message, global atom, named file mapping and blocking message
// send that the FSUIPC module inside the simulator expects.
//
// Built only for Windows targets (native or mingw-w64). The header does not
// include <windows.h>; handles cross the Transport interface as Handle.
//
// Thread: serves the one thread that owns its client. Every failing
// operation records the system's error code for LastError().
#pragma once

#include <cstdint>

#include "simlink/transport.h"

namespace fr::simlink {

class Win32Transport final : public Transport {
 public:
  Win32Transport() = default;

  Handle FindModuleWindow(const char* className) override;
  void ReleaseModuleWindow(Handle window) override;
  uint32_t RegisterMessage(const char* name) override;
  uint32_t ProcessId() override;
  uint16_t AddAtom(const char* name) override;
  void DeleteAtom(uint16_t atom) override;
  Handle CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) override;
  void* MapView(Handle mapping, uint32_t size) override;
  void UnmapView(void* view) override;
  void CloseMapping(Handle mapping) override;
  // A send that timed out leaves LastError() at 0, whatever code the system
  // gives a time-out (Windows reports ERROR_TIMEOUT), so that the client can
  // tell a silent module (result 11) from a failed send (result 12).
  bool SendTimeout(Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                   uint32_t timeoutMs, uintptr_t* reply) override;
  uint32_t LastError() override { return m_lastError; }
  void Pause(uint32_t ms) override;

 private:
  uint32_t m_lastError = 0;
};

}  // namespace fr::simlink
