// Serves a Module over the Windows transport: hidden top-level windows of
// class "UIPCMAIN" and/or "FS98MAIN" (as the module's configuration and
// fault switches say, re-checked every few milliseconds) that answer the
// registered message "FsasmLib:IPC". On that message the window looks up
// the atom's name, opens the client's file mapping by that name (never
// creates it), lets the module answer the records in place and replies the
// module's reply value.
//
// The windows and their message loop live on a thread of their own, so a
// client in the same process (a test) or in another process can send to
// them. Built only for Windows targets.
//
// Fault switches as seen through this transport: stopAnswering holds each
// request just past the client's 2000 ms and replies 0 without touching
// the block (the client's sends time out); answerLateMs holds each answer
// back; refuseConnections and fs98MainOnly remove windows. A window has no
// connection to drop: dropConnection destroys the windows on the next
// request, which is then not answered (reply 0), so later sends fail.
//
// Windows ends a session (shut down, restart, sign out) by sending every
// top-level window WM_QUERYENDSESSION, then WM_ENDSESSION; once a window
// has returned from WM_ENDSESSION the process may be ended at any moment.
// A console program that has windows gets these messages instead of the
// console's logoff and shutdown signals. With onSessionEnd set, the
// server's thread calls it from WM_ENDSESSION (once): whatever must be done
// before the process ends is done before it returns.
//
// Thread: Start and Stop from one controlling thread; the module may be
// changed from any thread while serving.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "modserver/module.h"

namespace fr::modserver {

struct Win32ServerOptions {
  std::string windowTitle = "simemu";  // the windows' title (never shown)
  std::function<void()> onSessionEnd;  // see above; none: nothing done
};

class Win32Server {
 public:
  // The module is not owned and must outlive the server.
  explicit Win32Server(Module& module, Win32ServerOptions options = {});
  Win32Server(const Win32Server&) = delete;
  Win32Server& operator=(const Win32Server&) = delete;
  // Stops the server if it runs.
  ~Win32Server();

  // Starts the server's thread and returns once the windows the module
  // serves exist. False (with *error) when the message cannot be
  // registered or a window class or window cannot be created.
  [[nodiscard]] bool Start(std::string* error);
  // Destroys the windows and joins the thread; safe to call twice.
  void Stop();

  // Registered messages received since Start (answered or not).
  [[nodiscard]] unsigned Exchanges() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace fr::modserver
