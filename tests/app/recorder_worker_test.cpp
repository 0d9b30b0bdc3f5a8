// The production worker with the real recording loop, no simulator present:
// the loop keeps trying to connect and reports nothing; the window's end
// stops it within a pass.
#include "recorder_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdlib>

#include "my_form.h"
#include "temp_dir.h"
#include "texts.h"

namespace fr::app {
namespace {

using namespace std::chrono_literals;

TEST(RecorderWorkerTest, NoSimulatorThenTheWindowEndsTheLoopPromptly) {
#ifndef FR_HAVE_RECORDER_LOOP
  GTEST_SKIP() << "this build has no recording loop";
#else
  testing_support::TempDir dir;
  // A runtime folder of our own, so no simulator emulator of another test
  // run can answer.
  const std::string previous = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
  qputenv("XDG_RUNTIME_DIR", (dir.path() / "runtime").string().c_str());

  MyFormOptions options;
  options.workingDirectory = dir.path();
  options.productVersion = "1.3.0.0";
  options.worker = CreateRecorderWorker();
  ASSERT_NE(options.worker, nullptr);
  auto form = std::make_unique<MyForm>(std::move(options));

  const auto until = std::chrono::steady_clock::now() + 700ms;
  while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
  EXPECT_EQ(form->iMsgSel(), 255);
  EXPECT_EQ(form->iConnSel(), 0);
  EXPECT_EQ(form->findChild<QPlainTextEdit*>("duzoravStatus")->toPlainText(),
            QString::fromUtf8(pWlecomeMsg[0].data()));

  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(form->StopWorker(500ms));  // cancellation seen after the next 180 ms pause
  form.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(ThreadRunner::RunningDetached(), 0);
  // Nothing written: no report, no settings file.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "reports"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "setting.ini"));

  if (previous.empty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", previous.c_str());
  }
#endif
}

}  // namespace
}  // namespace fr::app
