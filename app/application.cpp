#include "application.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "close_on_signal.h"
#include "file_home.h"
#include "my_form.h"
#include "recorder_worker.h"
#include "simlink/runtime_folder.h"
#include "single_instance.h"

namespace fr::app {

int RunApplication(int argc, char** argv) {
  QApplication application(argc, argv);
  const std::unique_ptr<HostServices> host = MakeHostServices();
  const FileHome home = ResolveFileHome(*host, WorkingDirectory());

  // One recorder per user: a second start says so and ends.
  const ClaimOutcome claim = ClaimSession();
  if (claim.otherRunning) {
    const SecondStartMessage message = SecondStart(home.folder);
    QMessageBox::information(nullptr, QString::fromStdString(message.title),
                             QString::fromStdString(message.text));
    RaiseRunningRecorder();
    return 0;
  }

  MyFormOptions options;
  options.workingDirectory = home.folder;
  if (home.perUser) options.filesKeptIn = PathText(home.folder);
  options.productVersion = FR_PRODUCT_VERSION;
  options.worker = CreateRecorderWorker(home.folder);
  auto form = std::make_unique<MyForm>(std::move(options));
  form->show();
  // A later start asks for the window: shown, raised and activated.
  std::unique_ptr<QSocketNotifier> raiseRequests;
  if (claim.claim && claim.claim->RaiseRequests() >= 0) {
    raiseRequests =
        std::make_unique<QSocketNotifier>(claim.claim->RaiseRequests(), QSocketNotifier::Read);
    QObject::connect(raiseRequests.get(), &QSocketNotifier::activated, form.get(),
                     [&claim, window = form.get()] {
                       if (!claim.claim->AcceptRaiseRequests()) return;
                       window->showNormal();
                       window->raise();
                       window->activateWindow();
                     });
  }
  // SIGTERM (the session ends) and SIGINT close the window like its close
  // button.
  auto closeOnSignal = std::make_unique<CloseWindowOnSignal>(form.get());
  const int status = QApplication::exec();
  closeOnSignal.reset();
  raiseRequests.reset();
  // The window's end cancels the loop and waits one short bound for it (it
  // sees the cancellation after its next 180 ms pause), not the length of a
  // blocked exchange or transfer; a loop still running then is let go.
  form.reset();
  if (ThreadRunner::RunningDetached() > 0) {
    std::fflush(nullptr);
    // No destructor runs: the link's shared block would outlive us.
    simlink::UnlinkHeldBlocks();
    std::_Exit(status);
  }
  return status;
}

}  // namespace fr::app
