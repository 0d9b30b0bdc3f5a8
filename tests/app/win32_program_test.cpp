// duzorav.exe as its own process under Wine: ended by the end of the
// Windows session or by its close button, it leaves within the worker's
// short bound with status 0 and writes nothing but its report folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "texts.h"

namespace fr::app {
namespace {

using namespace std::chrono_literals;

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

// A working folder outside the user's temporary folder (there the program
// keeps its files in the per-user folder): beside this test in the build tree.
class ProgramFolder {
 public:
  ProgramFolder() {
    static int counter = 0;
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    path_ =
        std::filesystem::path(self).parent_path() /
        ("program_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ProgramFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool Start(const std::filesystem::path& folder, Process& process) {
  const std::filesystem::path program = ProgramPath();
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  return CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, folder.wstring().c_str(), &startup, &process.info) != FALSE;
}

HWND WaitForWindow(DWORD processId) {
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = WindowOf(processId);
    if (window == nullptr) std::this_thread::sleep_for(100ms);
  }
  return window;
}

// The visible message box of a process, and its text.
HWND MessageBoxOf(DWORD processId) {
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
        if (owner == s->processId && std::wstring(kind) == L"#32770" && IsWindowVisible(window)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring StaticTexts(HWND box) {
  std::wstring texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t kind[64] = {};
        GetClassNameW(child, kind, 64);
        if (lstrcmpiW(kind, L"Static") == 0) {
          wchar_t text[1024] = {};
          GetWindowTextW(child, text, 1024);
          *reinterpret_cast<std::wstring*>(param) += text;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// A second start while the first recorder runs: it tells the pilot in his
// language, brings the first window to the front and ends; one window only.
TEST(Win32SecondStartTest, SaysTheRecorderRunsAndLeavesTheFirstAlone) {
  ASSERT_TRUE(std::filesystem::exists(ProgramPath()));
  ProgramFolder dir;
  {
    std::ofstream ini(dir.path() / "setting.ini", std::ios::binary);
    ini << "[SETTING]\r\nLanguage=english\r\n";
  }
  Process first;
  ASSERT_TRUE(Start(dir.path(), first));
  HWND window = WaitForWindow(first.info.dwProcessId);
  ASSERT_NE(window, nullptr);

  Process second;
  ASSERT_TRUE(Start(dir.path(), second));
  HWND box = nullptr;
  for (int i = 0; i < 100 && box == nullptr; ++i) {
    box = MessageBoxOf(second.info.dwProcessId);
    if (box == nullptr) std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(StaticTexts(box), std::wstring(L"Ventora Duzorav is already running: its window "
                                           L"records the flight."));
  EXPECT_EQ(WindowOf(second.info.dwProcessId), nullptr);  // no second window
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(second.info.hProcess, 5000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(second.info.hProcess, &status);
  EXPECT_EQ(status, 0u);

  // The first recorder runs on, in front.
  EXPECT_EQ(WaitForSingleObject(first.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(GetForegroundWindow(), window);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(WaitForSingleObject(first.info.hProcess, 5000), WAIT_OBJECT_0);

  // Once it has ended, the next start is the recorder again.
  Process third;
  ASSERT_TRUE(Start(dir.path(), third));
  HWND again = WaitForWindow(third.info.dwProcessId);
  ASSERT_NE(again, nullptr);
  PostMessageW(again, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForSingleObject(third.info.hProcess, 5000), WAIT_OBJECT_0);
}

class Win32ProgramTest : public ::testing::TestWithParam<const char*> {};

TEST_P(Win32ProgramTest, EndsWithinTheBoundAndWritesNothing) {
  const std::filesystem::path program = ProgramPath();
  ASSERT_TRUE(std::filesystem::exists(program)) << program.string();
  ProgramFolder dir;
  Process process;
  ASSERT_TRUE(Start(dir.path(), process));
  HWND window = WaitForWindow(process.info.dwProcessId);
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
