#include "application.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "close_on_signal.h"
#include "my_form.h"
#include "recorder_worker.h"

namespace fr::app {

int RunApplication(int argc, char** argv) {
  QApplication application(argc, argv);
  MyFormOptions options;
  options.workingDirectory = WorkingDirectory();
  options.productVersion = FR_PRODUCT_VERSION;
  options.worker = CreateRecorderWorker();
  auto form = std::make_unique<MyForm>(std::move(options));
  form->show();
  // SIGTERM (the session ends) and SIGINT close the window like its close
  // button.
  auto closeOnSignal = std::make_unique<CloseWindowOnSignal>(form.get());
  const int status = QApplication::exec();
  closeOnSignal.reset();
  // The window's end cancels the loop and waits one short bound for it (it
  // sees the cancellation after its next 180 ms pause), not the length of a
  // blocked exchange or transfer; a loop still running then is let go.
  form.reset();
  if (ThreadRunner::RunningDetached() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace fr::app
