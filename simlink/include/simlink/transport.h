// What the IPC client needs from the platform: one operation for each
// Windows call the protocol is built on. The protocol logic (records, limits,
// handshake, result codes, reply scan) lives in the client and is the same on
// every platform; a transport only moves the shared block to the module.
//
// Implementations: the Win32 transport (real window messages and file
// mappings), the POSIX transport (Unix-domain socket and POSIX shared memory,
// see docs/transport.md) and the emulator's in-process transport for tests.
//
// Thread: a transport serves the one thread that owns its client.
#pragma once

#include <cstdint>

namespace fr::simlink {

// An opaque platform handle; 0 means none.
using Handle = std::intptr_t;

class Transport {
 public:
  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  virtual ~Transport() = default;

  // FindWindowExA(no parent, no child, className, no title): the module's
  // window of that class, or 0 when there is none.
  virtual Handle FindModuleWindow(const char* className) = 0;
  // Forgets a window found by FindModuleWindow (the client's m_hWnd := 0).
  virtual void ReleaseModuleWindow(Handle window) = 0;
  // RegisterWindowMessageA(name): a message number shared with the module,
  // 0 on failure.
  virtual uint32_t RegisterMessage(const char* name) = 0;
  // GetCurrentProcessId().
  virtual uint32_t ProcessId() = 0;
  // GlobalAddAtomA(name): a non-zero 16-bit atom for the name, 0 on failure.
  virtual uint16_t AddAtom(const char* name) = 0;
  // GlobalDeleteAtom(atom).
  virtual void DeleteAtom(uint16_t atom) = 0;
  // CreateFileMappingA(no file, PAGE_READWRITE, size, name). Returns 0 on
  // failure. *alreadyExisted is set when the name was already taken (then
  // the returned handle, if any, must still be closed by the caller).
  virtual Handle CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) = 0;
  // MapViewOfFile(mapping, FILE_MAP_WRITE, whole size): nullptr on failure.
  virtual void* MapView(Handle mapping, uint32_t size) = 0;
  // UnmapViewOfFile(view).
  virtual void UnmapView(void* view) = 0;
  // CloseHandle(mapping) (and, on POSIX, unlinking the shared object).
  virtual void CloseMapping(Handle mapping) = 0;
  // SendMessageTimeoutA(window, msg, wParam, lParam, SMTO_BLOCK, timeoutMs,
  // &reply): true when the module answered; *reply gets its reply value.
  virtual bool SendTimeout(Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                           uint32_t timeoutMs, uintptr_t* reply) = 0;
  // The next exchange uses only the first `bytes` bytes of the view (the
  // queued records and their terminator); neither side reads or writes past
  // them. A transport that copies the block may copy only these. Called by
  // the client before each exchange; the default ignores it.
  virtual void SetBytesInUse(void* view, uint32_t bytes) {
    (void)view;
    (void)bytes;
  }
  // GetLastError() after a failed call: 0 when a send merely timed out,
  // 183 (ERROR_ALREADY_EXISTS) semantics are carried by CreateMapping.
  virtual uint32_t LastError() = 0;
  // Sleep(ms).
  virtual void Pause(uint32_t ms) = 0;
};

}  // namespace fr::simlink
