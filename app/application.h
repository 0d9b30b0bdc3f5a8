// The program entry's work: the application object, the window, the message
// loop, and the end of the process.
#pragma once

namespace fr::app {

// Runs the program; the command-line arguments are ignored. Returns the
// process exit status. The window's end cancels the recording loop and
// waits at most 500 ms, counted from the cancellation, for it to end. When
// the loop is still blocked then (a long simulator exchange or a METAR
// transfer), the process ends at once with std::_Exit instead of waiting for
// it: nothing is half-written, since the report writer replaces its file
// atomically. A working folder that no longer exists gives the settings'
// defaults.
// SIGTERM and SIGINT close the window (CloseWindowOnSignal): the program
// then ends as after a click on the close button, with status 0.
int RunApplication(int argc, char** argv);

}  // namespace fr::app
