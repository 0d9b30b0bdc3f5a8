#include "simlink/win32_transport.h"

#include "simlink/link_access.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> maps AddAtom to AddAtomA; the Transport operation keeps its name.
#undef AddAtom

namespace fr::simlink {

namespace {

HWND ToWindow(Handle h) {
  return reinterpret_cast<HWND>(h);
}
HANDLE ToHandle(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

Handle Win32Transport::FindModuleWindow(const char* className) {
  HWND window = FindWindowExA(nullptr, nullptr, className, nullptr);
  if (window == nullptr) m_lastError = GetLastError();
  return reinterpret_cast<Handle>(window);
}

// A window handle owns nothing on the client's side.
void Win32Transport::ReleaseModuleWindow(Handle) {}

uint32_t Win32Transport::RegisterMessage(const char* name) {
  UINT msg = RegisterWindowMessageA(name);
  if (msg == 0) m_lastError = GetLastError();
  return msg;
}

uint32_t Win32Transport::ProcessId() {
  return GetCurrentProcessId();
}

uint16_t Win32Transport::AddAtom(const char* name) {
  ATOM atom = GlobalAddAtomA(name);
  if (atom == 0) m_lastError = GetLastError();
  return atom;
}

void Win32Transport::DeleteAtom(uint16_t atom) {
  GlobalDeleteAtom(atom);
}

Handle Win32Transport::CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) {
  *alreadyExisted = false;
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  // Read the error before any other call can change it: with an existing
  // name the call succeeds and only the error code tells.
  DWORD error = GetLastError();
  if (mapping == nullptr) {
    m_lastError = error;
    return 0;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    m_lastError = error;
    *alreadyExisted = true;
  }
  return reinterpret_cast<Handle>(mapping);
}

void* Win32Transport::MapView(Handle mapping, uint32_t size) {
  void* view = MapViewOfFile(ToHandle(mapping), FILE_MAP_WRITE, 0, 0, size);
  if (view == nullptr) m_lastError = GetLastError();
  return view;
}

void Win32Transport::UnmapView(void* view) {
  UnmapViewOfFile(view);
}

void Win32Transport::CloseMapping(Handle mapping) {
  CloseHandle(ToHandle(mapping));
}

bool Win32Transport::SendTimeout(Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                 uint32_t timeoutMs, uintptr_t* reply) {
  DWORD_PTR answer = 0;
  SetLastError(0);
  LRESULT sent = SendMessageTimeoutA(ToWindow(window), msg, static_cast<WPARAM>(wParam),
                                     static_cast<LPARAM>(lParam), SMTO_BLOCK, timeoutMs, &answer);
  if (sent == 0) {
    DWORD error = GetLastError();
    m_lastError = error == ERROR_TIMEOUT ? 0 : error;
    // The module's window belongs to a program of another integrity level
    // (one of the two started as administrator): the window tells the pilot.
    detail::RecordSendAccess(error == ERROR_ACCESS_DENIED);
    return false;
  }
  detail::RecordSendAccess(false);
  m_lastError = 0;
  *reply = answer;
  return true;
}

void Win32Transport::Pause(uint32_t ms) {
  Sleep(ms);
}

}  // namespace fr::simlink
