// One recorder per user session: two recorders on one flight would write
// two reports. The first start claims the session; a later start finds it
// claimed, brings the first recorder's window to the front and ends.
//
// One implementation per platform, chosen by the build:
// single_instance_win32.cpp (a named mutex in the session's namespace,
// "Local\..."), single_instance_posix.cpp (a lock on a file in the user's
// runtime folder). Both are released by the system when the process ends,
// however it ends.
#pragma once

#include <memory>

namespace fr::app {

// Held while the process runs; released when destroyed.
class SessionClaim {
 public:
  virtual ~SessionClaim() = default;
  // A descriptor that becomes readable when a later start asks this
  // recorder to show its window (outside Windows, where no other process
  // can raise it); -1 when there is none. The owner accepts the waiting
  // connections with AcceptRaiseRequests() and raises its window.
  [[nodiscard]] virtual int RaiseRequests() const { return -1; }
  // Takes every waiting request; true when there was one.
  virtual bool AcceptRaiseRequests() { return false; }
};

struct ClaimOutcome {
  // The claim, or null when another recorder holds it or the claim could
  // not be made at all (the program then runs: a recorder is never kept
  // from starting by a lock it cannot take).
  std::unique_ptr<SessionClaim> claim;
  bool otherRunning = false;  // another recorder of this session runs
};

// Claims the session's one recorder. Window thread, at start.
[[nodiscard]] ClaimOutcome ClaimSession();

// Brings the running recorder's window to the front (restored if
// minimised): on Windows directly, elsewhere by asking the running
// recorder through its claim's socket. False when it cannot be reached.
bool RaiseRunningRecorder();

}  // namespace fr::app
