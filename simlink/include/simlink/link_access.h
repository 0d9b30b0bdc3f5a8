// Whether the system refused the exchange with the simulator's module for
// want of access rights. On Windows a program cannot send window messages
// to a program of a higher integrity level: a simulator started "as
// administrator" and a recorder started normally (or the reverse, for the
// reply) cannot talk, and SendMessageTimeout fails with
// ERROR_ACCESS_DENIED. The client only sees a failed send (result 12); this
// tells the window why, so that it can say what to do.
//
// Platform-neutral; only the Win32 transport ever records a refusal.
#pragma once

#include <functional>

namespace fr::simlink {

// True when the last exchange the transport tried was refused for want of
// access rights; false before the first one and after any exchange that
// got through or failed for another reason. Any thread.
[[nodiscard]] bool LastSendAccessDenied();

// onChange runs on the sending thread (the recording loop's worker) when
// LastSendAccessDenied() changes. One watcher per process; an empty
// function removes it.
void WatchSendAccess(std::function<void()> onChange);

namespace detail {
// The transport's side: the outcome of one send.
void RecordSendAccess(bool denied);
}  // namespace detail

}  // namespace fr::simlink
