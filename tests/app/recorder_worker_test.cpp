// The production worker with the real recording loop, no simulator present:
// the loop keeps trying to connect and reports nothing; the window's end
// stops it within a pass. A refused runtime folder is told in the status.
#include "recorder_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <chrono>
#include <cstdlib>
#include <filesystem>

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
  // It exists, as a session's does: a folder that cannot be made is told.
  std::filesystem::create_directory(dir.path() / "runtime");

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

// The runtime folder is open to others, so the link refuses it and the loop
// retries silently: the window tells the pilot why and where, and says it
// no more once the folder is fixed.
TEST(RecorderWorkerTest, RefusedRuntimeFolderIsShownInTheStatus) {
#ifndef FR_HAVE_RECORDER_LOOP
  GTEST_SKIP() << "this build has no recording loop";
#else
  testing_support::TempDir dir;
  const std::string previous = qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
  qputenv("XDG_RUNTIME_DIR", (dir.path() / "runtime").string().c_str());
  const std::filesystem::path folder = dir.path() / "runtime" / "fsuipc";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));

  MyFormOptions options;
  options.workingDirectory = dir.path();
  options.worker = CreateRecorderWorker();
  auto form = std::make_unique<MyForm>(std::move(options));
  auto status = [&] { return form->findChild<QPlainTextEdit*>("duzoravStatus")->toPlainText(); };
  auto waitFor = [&](const QString& text) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (status() != text && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents();
    }
    return status();
  };
  const std::string refused =
      "Le dossier d'échange avec le simulateur est refusé (il est ouvert "
      "aux autres utilisateurs) : " +
      folder.string();
  EXPECT_EQ(waitFor(QString::fromStdString(refused)), QString::fromStdString(refused));
  EXPECT_EQ(form->iMsgSel(), 255);

  std::filesystem::permissions(folder, std::filesystem::perms(0700));
  EXPECT_EQ(waitFor(QString::fromUtf8(pWlecomeMsg[0].data())),
            QString::fromUtf8(pWlecomeMsg[0].data()));

  EXPECT_TRUE(form->StopWorker(500ms));
  form.reset();
  if (previous.empty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    qputenv("XDG_RUNTIME_DIR", previous.c_str());
  }
#endif
}

}  // namespace
}  // namespace fr::app
