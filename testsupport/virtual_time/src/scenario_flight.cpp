/*
 * Flies a Scenario through the real recording loop, with ScenarioFlight itself as clock, sleeper,
 * progress sink, exit, METAR source and report writer. Link owns the scenario player, the
 * in-process transport, the FSUIPC client over it, and the TimedLink the loop uses. Before each
 * connect and exchange, Apply runs the test's hook, plays the scenario at the current scenario
 * time and merges in the forced faults. Virtual time moves through Sleep, the transport's pauses
 * and AdvanceMs.
 */
#include "virtual_time/scenario_flight.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "landing/landing_file.h"
#include "simemu/in_process_transport.h"
#include "simemu/scenario_player.h"
#include "simlink/fsuipc_client.h"

namespace fr::testsupport {

namespace fs = std::filesystem;

// Applies the scenario (and the forced faults) before the module sees each
// connect and each exchange.
class ScenarioFlight::TimedLink final : public simlink::Link {
 public:
  TimedLink(ScenarioFlight& f, simlink::FsuipcClient& client) : f_(f), client_(client) {}
  bool FSUIPC_Open(uint32_t sim, uint32_t* result) override {
    f_.Apply(true);
    return client_.FSUIPC_Open(sim, result);
  }
  bool FSUIPC_Read(uint32_t o, uint32_t s, void* d, uint32_t* r) override {
    return client_.FSUIPC_Read(o, s, d, r);
  }
  bool FSUIPC_Write(uint32_t o, uint32_t s, const void* d, uint32_t* r) override {
    return client_.FSUIPC_Write(o, s, d, r);
  }
  bool FSUIPC_Process(uint32_t* result) override {
    // Every tick exchange is counted, even one that then fails.
    ++f_.exchanges;
    f_.Apply(false);
    return client_.FSUIPC_Process(result);
  }
  void FSUIPC_Close() override { client_.FSUIPC_Close(); }
  uint32_t FS_Version() const override { return client_.FS_Version(); }
  uint32_t XPUIPC_Version() const override { return client_.XPUIPC_Version(); }

 private:
  ScenarioFlight& f_;
  simlink::FsuipcClient& client_;
};

struct ScenarioFlight::Link {
  // Members are built in declaration order: the client needs the transport and TimedLink needs the
  // client. Transport pauses advance the same nowMs_ as Sleep.
  explicit Link(ScenarioFlight& f)
      : player(f.scenario_, f.module_),
        transport(f.module_, [&f](uint32_t ms) { f.nowMs_ += ms; }),
        client(transport),
        timed(f, client) {}
  simemu::ScenarioPlayer player;
  simemu::InProcessTransport transport;
  simlink::FsuipcClient client;
  TimedLink timed;
};

ScenarioFlight::ScenarioFlight(simemu::Scenario scenario, const std::string& tag)
    : scenario_(std::move(scenario)),
      folder_(fs::temp_directory_path() /
              ("scenario_flight_" + tag + "_" + std::to_string(::getpid()))) {
  // The folder is cleared so that files left under the same tag and process id don't appear in
  // FilesInFolder.
  link_ = std::make_unique<Link>(*this);
  fs::remove_all(folder_);
  window_.SetVersionText("V1.3");
  window_.SetReportFolder(folder_.string());
}

ScenarioFlight::~ScenarioFlight() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void ScenarioFlight::Apply(bool isOpen) {
  if (beforeExchange) beforeExchange(isOpen);
  // The hook runs first, so any clock change it makes sets the time the scenario plays at. Faults
  // are merged after playing, so the forced switches stay on over what the scenario set.
  link_->player.ApplyAt(scenarioSeconds ? scenarioSeconds() : Seconds());
  modserver::ModuleFaults faults = module_.GetFaults();
  faults.stopAnswering = faults.stopAnswering || forcedFaults.stopAnswering;
  faults.dropConnection = faults.dropConnection || forcedFaults.dropConnection;
  faults.refuseConnections = faults.refuseConnections || forcedFaults.refuseConnections;
  faults.answerLateMs = forcedFaults.answerLateMs;
  module_.SetFaults(faults);
}

recorder::LoopEnd ScenarioFlight::Fly() {
  recorder::Environment env{*this, *this,   link_->timed, *this, cancellation_,
                            *this, window_, *this,        *this};
  env.journal = journal;
  env.landingAnalysis = landingAnalysis;
  return recorder::FSUIPCread_DoWork(env, state_, args_);
}

void ScenarioFlight::Sleep(uint32_t ms) {
  nowMs_ += ms;
  // Example: a scenario ending at 300 s trips after the first sleep past 900 s. A run that is
  // already cancelled is not flagged as guarded.
  if (Seconds() > scenario_.EndSeconds() + 600 && !cancellation_.CancellationPending()) {
    ranIntoGuard = true;
    cancellation_.CancelAsync();
  }
}

void ScenarioFlight::ReportProgress(int32_t code) {
  if (code != 0) state_.iMsgSel.store(code);
  codes.push_back({code, Seconds()});
  if (onProgress) onProgress(code);
}

void ScenarioFlight::ReportProgress(int32_t code, int32_t family) {
  // The family is stored before delegating, so onProgress already sees it.
  state_.iConnSel.store(family);
  ReportProgress(code);
}

void ScenarioFlight::get_metar(JSON::Json_arpt_data& block, double lat, double lon) {
  if (metar != nullptr) {
    metar->get_metar(block, lat, lon);
    return;
  }
  block.Metar.emplace();
  block.Metar->emplace_back(JSON::Json_metar{});
  block.Metar->back()->RawText = kMetarText;
}

recorder::ReportWriteResult ScenarioFlight::WriteReport(const JSON::Json_record& record,
                                                        const std::string& folder, int64_t tick) {
  // A replacement writer bypasses both writeAttempts and reports.
  if (writer != nullptr) return writer->WriteReport(record, folder, tick);
  const report::WriteResult written = report::WriteReport(record, folder, tick);
  writeAttempts.push_back({folder, tick, written.ok(), written.message});
  if (!written.ok()) return {recorder::ReportWriteCode::kFailed, written.message};
  reports.push_back(written.path);
  return {};
}

bool ScenarioFlight::WriteLandingFile(const landing::LandingResult& result,
                                      const std::string& folder, int64_t tick) {
  if (writer != nullptr) return writer->WriteLandingFile(result, folder, tick);
  if (!recorder::ReportWriter::WriteLandingFile(result, folder, tick)) return false;
  // The base writer doesn't return the path, so it is rebuilt from the folder and tick.
  landingFiles.push_back(landing::LandingFilePath(recorder::ReportPathOf(folder, tick)));
  return true;
}

std::vector<std::string> ScenarioFlight::WrittenFiles() const {
  std::vector<std::string> files = reports;
  files.insert(files.end(), landingFiles.begin(), landingFiles.end());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> ScenarioFlight::FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // Errors go to error, so a missing folder gives an empty list instead of throwing.
  if (!fs::is_directory(folder, error)) return names;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

report::DecodeResult DecodeReportFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unopened stream yields no bytes, so an unreadable file decodes as empty input.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return report::DecodeReport(bytes);
}

}  // namespace fr::testsupport
