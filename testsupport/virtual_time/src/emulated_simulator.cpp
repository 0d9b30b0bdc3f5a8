#include <memory>

#include "modserver/module.h"
#include "simemu/in_process_transport.h"
#include "simlink/fsuipc_client.h"
#include "virtual_time/flight_harness.h"

namespace fr::testsupport {

namespace {

// The real IPC client over the in-process transport to the emulated module.
// "Not running" refuses connections; a failing exchange is a dropped
// connection (the client's retries and pauses run in virtual time).
class EmulatedSimulator final : public SimulatorBackend {
 public:
  explicit EmulatedSimulator(std::function<void(uint32_t)> pause)
      : transport_(module_, std::move(pause)), client_(transport_) {}

  simlink::Link& Link() override { return client_; }
  void Poke(uint32_t offset, const void* bytes, std::size_t size) override {
    module_.Poke(offset, bytes, static_cast<uint32_t>(size));
  }
  void Peek(uint32_t offset, void* bytes, std::size_t size) const override {
    module_.Peek(offset, bytes, static_cast<uint32_t>(size));
  }
  void Configure(bool running, bool exchangeFails, uint32_t fsVersion,
                 uint32_t xpuipcVersion) override {
    modserver::ModuleConfig config = module_.GetConfig();
    config.simCode = static_cast<uint16_t>(fsVersion);
    config.xplane = false;
    module_.Configure(config);
    module_.Set<uint32_t>(0x6F03, xpuipcVersion);
    modserver::ModuleFaults faults = module_.GetFaults();
    faults.refuseConnections = !running;
    faults.dropConnection = exchangeFails;
    module_.SetFaults(faults);
  }

 private:
  modserver::Module module_;
  simemu::InProcessTransport transport_;
  simlink::FsuipcClient client_;
};

}  // namespace

std::unique_ptr<SimulatorBackend> MakeEmulatedSimulator(std::function<void(uint32_t)> pause) {
  return std::make_unique<EmulatedSimulator>(std::move(pause));
}

}  // namespace fr::testsupport
