#include "modserver/win32_server.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace fr::modserver {

namespace {

constexpr const char* kMessageName = "FsasmLib:IPC";
constexpr std::array<const char*, 2> kClasses = {"UIPCMAIN", "FS98MAIN"};
// How often the windows are matched to what the module serves.
constexpr UINT kSyncPeriodMs = 5;
// A request the module does not answer is held this long: just past the
// client's 2000 ms, so that the client times out, but shorter than its
// 2100 ms cycle of send and pause, so that held requests never pile up.
constexpr DWORD kHoldUnansweredMs = 2050;

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct ViewUnmapper {
  void operator()(void* view) const { UnmapViewOfFile(view); }
};
using UniqueView = std::unique_ptr<void, ViewUnmapper>;

}  // namespace

struct Win32Server::Impl {
  Impl(Module& m, Win32ServerOptions o) : module(m), options(std::move(o)) {}

  Module& module;
  const Win32ServerOptions options;
  std::thread thread;
  std::atomic<DWORD> threadId{0};
  std::atomic<unsigned> exchanges{0};

  // Owned by the server's thread.
  HINSTANCE instance = nullptr;
  UINT message = 0;
  std::array<HWND, kClasses.size()> windows{};
  std::array<bool, kClasses.size()> registered{};
  bool dropped = false;  // dropConnection seen: no window until it is cleared
  bool sessionEnded = false;

  // Creates or destroys each window so that it exists exactly while the
  // module serves its class. False when a needed window cannot be created.
  bool SyncWindows() {
    const bool drop = module.GetFaults().dropConnection;
    if (!drop) dropped = false;
    bool ok = true;
    for (size_t i = 0; i < kClasses.size(); ++i) {
      const bool wanted = !dropped && module.Serves(kClasses[i]);
      if (wanted && windows[i] == nullptr) {
        ok = CreateModuleWindow(i) && ok;
      } else if (!wanted && windows[i] != nullptr) {
        DestroyWindow(windows[i]);
        windows[i] = nullptr;
      }
    }
    return ok;
  }

  bool CreateModuleWindow(size_t i) {
    if (!registered[i]) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = WindowProc;
      wc.hInstance = instance;
      wc.lpszClassName = kClasses[i];
      if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
      registered[i] = true;
    }
    // A real top-level window, never shown: the client looks it up with
    // FindWindowExA(no parent, ...), which does not see message-only windows.
    windows[i] =
        CreateWindowExA(0, kClasses[i], options.windowTitle.c_str(), WS_OVERLAPPEDWINDOW,
                        CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, this);
    return windows[i] != nullptr;
  }

  void DestroyAll() {
    for (HWND& w : windows) {
      if (w != nullptr) DestroyWindow(w);
      w = nullptr;
    }
    // Fails harmlessly while another server in this process still has a
    // window of the class.
    for (size_t i = 0; i < kClasses.size(); ++i) {
      if (registered[i]) UnregisterClassA(kClasses[i], instance);
      registered[i] = false;
    }
  }

  // One exchange: the atom names the client's shared block.
  LRESULT Exchange(WPARAM atom) {
    exchanges.fetch_add(1);
    const Module::Faults faults = module.GetFaults();
    if (faults.dropConnection) {
      dropped = true;
      SyncWindows();
      return 0;
    }
    if (faults.stopAnswering) {
      Sleep(kHoldUnansweredMs);
      return 0;
    }
    if (faults.answerLateMs > 0) Sleep(faults.answerLateMs);
    std::array<char, MAX_PATH> name{};
    if (atom == 0 || atom > 0xFFFF ||
        GlobalGetAtomNameA(static_cast<ATOM>(atom), name.data(), static_cast<int>(name.size())) ==
            0) {
      return 0;
    }
    UniqueHandle mapping(OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.data()));
    if (!mapping) return 0;
    UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
    if (!view) return 0;
    return static_cast<LRESULT>(module.Answer(static_cast<uint8_t*>(view.get()), kBlockSize));
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
               impl != nullptr) {
      if (msg == impl->message) return impl->Exchange(wParam);
      if (msg == WM_QUERYENDSESSION) return TRUE;  // never holds the session up
      if (msg == WM_ENDSESSION) {
        if (wParam != FALSE && !impl->sessionEnded && impl->options.onSessionEnd) {
          impl->sessionEnded = true;
          impl->options.onSessionEnd();
        }
        return 0;
      }
    }
    return DefWindowProcA(window, msg, wParam, lParam);
  }

  void Run(std::promise<std::string>* started) {
    instance = GetModuleHandleA(nullptr);
    // Gives the thread its message queue before anyone can post to it.
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    threadId.store(GetCurrentThreadId());
    message = RegisterWindowMessageA(kMessageName);
    std::string error;
    if (message == 0) {
      error = "cannot register the message";
    } else if (!SyncWindows()) {
      error = "cannot create the module windows (error " + std::to_string(GetLastError()) + ")";
    }
    const UINT_PTR timer = error.empty() ? SetTimer(nullptr, 0, kSyncPeriodMs, nullptr) : 0;
    if (error.empty() && timer == 0) error = "cannot start the window timer";
    started->set_value(error);
    if (error.empty()) {
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_TIMER) {
          SyncWindows();
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      KillTimer(nullptr, timer);
    }
    DestroyAll();
  }
};

Win32Server::Win32Server(Module& module, Win32ServerOptions options)
    : m_impl(std::make_unique<Impl>(module, std::move(options))) {}

Win32Server::~Win32Server() {
  Stop();
}

bool Win32Server::Start(std::string* error) {
  if (m_impl->thread.joinable()) return true;
  m_impl->exchanges.store(0);
  std::promise<std::string> started;
  std::future<std::string> result = started.get_future();
  m_impl->thread = std::thread([this, &started] { m_impl->Run(&started); });
  std::string failure = result.get();
  if (!failure.empty()) {
    m_impl->thread.join();
    if (error != nullptr) *error = failure;
    return false;
  }
  return true;
}

void Win32Server::Stop() {
  if (!m_impl->thread.joinable()) return;
  PostThreadMessageA(m_impl->threadId.load(), WM_QUIT, 0, 0);
  m_impl->thread.join();
}

unsigned Win32Server::Exchanges() const {
  return m_impl->exchanges.load();
}

}  // namespace fr::modserver
