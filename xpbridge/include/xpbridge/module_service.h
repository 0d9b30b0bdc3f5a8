// Serving the bridge's module to the recorder over this platform's
// transport: a POSIX socket in the runtime directory (module_service_posix.cpp)
// or the hidden "FS98MAIN" window and its file-mapping exchange
// (module_service_win32.cpp), chosen by CMake.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "modserver/module.h"

namespace fr::xpbridge {

struct ModuleServiceOptions {
  std::string runtimeDir;  // POSIX: where the socket goes (empty: the recorder's default)
  // Called from another thread when the system ends the session (Windows
  // shut-down, restart or sign-out) while serving. The process may be ended
  // once Stop() has been called after it, so the caller ends its
  // subscriptions first, then calls Stop(); the call waits for Stop() at
  // most about 4.5 s.
  std::function<void()> onSessionEnd;
};

class ModuleService {
 public:
  virtual ~ModuleService() = default;
  // Where the recorder finds the module, for the bridge's first message.
  [[nodiscard]] virtual std::string Where() const = 0;
  // Ends the service; safe to call twice.
  virtual void Stop() = 0;
};

// Starts serving `module` (which must outlive the service). nullptr with
// *error when it cannot: among others when another module (a simulator's
// own, or another bridge) already answers as "FS98MAIN" for the recorder,
// in which case *anotherModule is set.
[[nodiscard]] std::unique_ptr<ModuleService> StartModuleService(modserver::Module& module,
                                                                const ModuleServiceOptions& options,
                                                                std::string* error,
                                                                bool* anotherModule);

}  // namespace fr::xpbridge
