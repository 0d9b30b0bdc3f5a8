// The module served through the hidden "FS98MAIN" window and the
// file-mapping exchange the recorder's Windows link uses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <utility>

#include "modserver/win32_server.h"
#include "xpbridge/module_service.h"

namespace fr::xpbridge {
namespace {

// How long the end of a session waits for the bridge to stop: Windows lets
// a window take about 5 s over WM_ENDSESSION before it may end the process.
constexpr DWORD kSessionEndWaitMs = 4500;

class Win32ModuleService final : public ModuleService {
 public:
  Win32ModuleService(modserver::Module& module, std::function<void()> onSessionEnd)
      : m_released(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        m_onSessionEnd(std::move(onSessionEnd)),
        m_server(module, Options()) {}
  ~Win32ModuleService() override {
    Stop();
    if (m_released != nullptr) CloseHandle(m_released);
  }
  Win32ModuleService(const Win32ModuleService&) = delete;
  Win32ModuleService& operator=(const Win32ModuleService&) = delete;

  bool Start(std::string* error) { return m_server.Start(error); }
  [[nodiscard]] std::string Where() const override { return "through window messages"; }
  void Stop() override {
    // Lets a waiting WM_ENDSESSION return, so that the server's thread can
    // take its WM_QUIT and be joined.
    if (m_released != nullptr) SetEvent(m_released);
    m_server.Stop();
  }

 private:
  modserver::Win32ServerOptions Options() {
    modserver::Win32ServerOptions options;
    options.windowTitle = "xpbridge";
    options.onSessionEnd = [this] {
      if (m_onSessionEnd) m_onSessionEnd();
      if (m_released != nullptr) WaitForSingleObject(m_released, kSessionEndWaitMs);
    };
    return options;
  }

  HANDLE m_released;
  std::function<void()> m_onSessionEnd;
  modserver::Win32Server m_server;
};

}  // namespace

std::unique_ptr<ModuleService> StartModuleService(modserver::Module& module,
                                                  const ModuleServiceOptions& options,
                                                  std::string* error, bool* anotherModule) {
  *anotherModule = false;
  // The recorder looks for "UIPCMAIN", then for the first "FS98MAIN" it
  // finds: beside another module (the simulator's own, XPUIPC, or another
  // bridge) it would read that one, or leave it to chance which one.
  for (const char* name : {"UIPCMAIN", "FS98MAIN"}) {
    if (FindWindowExA(nullptr, nullptr, name, nullptr) != nullptr) {
      *anotherModule = true;
      *error = std::string("a module window of class ") + name + " already exists";
      return nullptr;
    }
  }
  auto service = std::make_unique<Win32ModuleService>(module, options.onSessionEnd);
  if (!service->Start(error)) return nullptr;
  return service;
}

}  // namespace fr::xpbridge
