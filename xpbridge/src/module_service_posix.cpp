// The module served on a POSIX socket in the runtime directory.
#include "modserver/posix_server.h"
#include "xpbridge/module_service.h"

namespace fr::xpbridge {
namespace {

class PosixModuleService final : public ModuleService {
 public:
  PosixModuleService(modserver::Module& module, const std::string& runtimeDir)
      : m_server(module, runtimeDir) {}
  bool Start(std::string* error) { return m_server.Start(error); }
  [[nodiscard]] bool AnotherModule() const { return m_server.AnotherModuleListens(); }
  [[nodiscard]] std::string Where() const override { return "in " + m_server.RuntimeDirectory(); }
  void Stop() override { m_server.Stop(); }

 private:
  modserver::PosixServer m_server;
};

}  // namespace

std::unique_ptr<ModuleService> StartModuleService(modserver::Module& module,
                                                  const ModuleServiceOptions& options,
                                                  std::string* error, bool* anotherModule) {
  // No session end to watch here: the system sends SIGTERM, which the
  // program turns into a stop.
  auto service = std::make_unique<PosixModuleService>(module, options.runtimeDir);
  *anotherModule = false;
  if (!service->Start(error)) {
    *anotherModule = service->AnotherModule();
    return nullptr;
  }
  return service;
}

}  // namespace fr::xpbridge
