// duzorav.exe as its own process under Wine: ended by the end of the
// Windows session or by its close button, it leaves within the worker's
// short bound with status 0 and writes nothing but its report folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace fr::app {
namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// The program beside this test in the build tree: tests/app -> app.
std::filesystem::path ProgramPath() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path().parent_path().parent_path() / "app" /
         "duzorav.exe";
}

struct Process {
  PROCESS_INFORMATION info{};
  ~Process() {
    if (info.hProcess != nullptr) {
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 9);
      CloseHandle(info.hProcess);
      CloseHandle(info.hThread);
    }
  }
};

HWND WindowOf(DWORD processId) {
  struct Search {
    DWORD processId;
    HWND found;
  } search{processId, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t kind[64] = {};
        GetClassNameW(window, kind, 64);
        if (owner == s->processId && std::wstring(kind) == L"VentoraDuzoravForm" &&
            IsWindowVisible(window)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class Win32ProgramTest : public ::testing::TestWithParam<const char*> {};

TEST_P(Win32ProgramTest, EndsWithinTheBoundAndWritesNothing) {
  const std::filesystem::path program = ProgramPath();
  ASSERT_TRUE(std::filesystem::exists(program)) << program.string();
  TempDir dir;
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  Process process;
  ASSERT_TRUE(CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             0, nullptr, dir.path().wstring().c_str(), &startup, &process.info));
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = WindowOf(process.info.dwProcessId);
    if (window == nullptr) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(window, nullptr);

  const auto sent = std::chrono::steady_clock::now();
  DWORD_PTR answer = 0;
  if (std::string(GetParam()) == "SessionEnds") {
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK,
                                    5000, &answer));
    EXPECT_EQ(answer, TRUE);  // the program never holds the session up
    // The program ends inside its handler: the send may report a failure.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
  } else {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  ASSERT_EQ(WaitForSingleObject(process.info.hProcess, 5000), WAIT_OBJECT_0);
  const auto gone = std::chrono::steady_clock::now() - sent;
  DWORD status = 99;
  GetExitCodeProcess(process.info.hProcess, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_LT(gone, 1500ms);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"reports"});
  EXPECT_TRUE(Entries(dir.path() / "reports").empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, Win32ProgramTest, ::testing::Values("SessionEnds", "CloseButton"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace fr::app
