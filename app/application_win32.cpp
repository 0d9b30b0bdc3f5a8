// The program entry's work on Windows: visual styles, the window, the
// message loop, and the end of the process.
#include <windows.h>
// The common controls need the base declarations first.
#include <commctrl.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "application.h"
#include "file_home.h"
#include "recorder_worker.h"
#include "report/wide_text.h"
#include "single_instance.h"
#include "win32_form.h"

namespace fr::app {

int RunApplication(int /*argc*/, char** /*argv*/) {
  using namespace std::chrono_literals;
  // The common controls of version 6 (the manifest asks for them) draw
  // with the system's visual styles.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  // The folder dialog is a COM object of a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

  const std::unique_ptr<HostServices> host = MakeHostServices();
  const FileHome home = ResolveFileHome(*host, WorkingDirectory());

  // One recorder per session: a second start says so, shows the first
  // window and ends.
  const ClaimOutcome claim = ClaimSession();
  if (claim.otherRunning) {
    const SecondStartMessage message = SecondStart(home.folder);
    MessageBoxW(nullptr, report::WidenUtf8(message.text).c_str(),
                report::WidenUtf8(message.title).c_str(),
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
    RaiseRunningRecorder();
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
  }

  Win32FormOptions options;
  options.workingDirectory = home.folder;
  if (home.perUser) options.filesKeptIn = PathText(home.folder);
  options.productVersion = FR_PRODUCT_VERSION;
  options.worker = CreateRecorderWorker(home.folder);
  auto form = std::make_unique<Win32Form>(std::move(options));
  // The session ends (log off, shut down): the system ends the process as
  // soon as this returns. The loop gets the same short bound as after a
  // close; a flight in progress is not written, and a report being written
  // is replaced atomically, so nothing is left half-written.
  form->onSessionEnd = [&form] {
    (void)form->StopWorker(500ms);
    std::fflush(nullptr);
    std::_Exit(0);
  };
  ShowWindow(form->Handle(), SW_SHOWNORMAL);
  UpdateWindow(form->Handle());

  int status = 0;
  MSG message{};
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      status = 1;
      break;
    }
    if (!form->TranslateKeys(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // The loop sees the cancellation after its next 180 ms pause; give it
  // that long, not the length of a blocked exchange or transfer.
  const bool loopEnded = form->StopWorker(500ms);
  form.reset();
  if (!loopEnded || ThreadRunner::RunningDetached() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return status;
}

}  // namespace fr::app
