// One recorder per session on Windows: a named mutex in the session's
// namespace ("Local\"), so that another user's session keeps its own.
#include <windows.h>

#include "single_instance.h"

namespace fr::app {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\VentoraDuzorav.Recorder";
constexpr wchar_t kWindowClass[] = L"VentoraDuzoravForm";  // win32_form.cpp

class MutexClaim final : public SessionClaim {
 public:
  explicit MutexClaim(HANDLE mutex) : mutex_(mutex) {}
  ~MutexClaim() override { CloseHandle(mutex_); }
  MutexClaim(const MutexClaim&) = delete;
  MutexClaim& operator=(const MutexClaim&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace

ClaimOutcome ClaimSession() {
  // The mutex is never owned: its existence is the claim, and it goes with
  // the last handle, when the first recorder ends.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  const DWORD error = GetLastError();
  if (mutex == nullptr) {
    // ERROR_ACCESS_DENIED: the name exists, made by a recorder of another
    // integrity level in this session.
    return {nullptr, error == ERROR_ACCESS_DENIED};
  }
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return {nullptr, true};
  }
  return {std::make_unique<MutexClaim>(mutex), false};
}

bool RaiseRunningRecorder() {
  HWND window = FindWindowW(kWindowClass, nullptr);
  if (window == nullptr) return false;
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // The process the pilot just started may give the foreground away.
  return SetForegroundWindow(window) != FALSE;
}

}  // namespace fr::app
