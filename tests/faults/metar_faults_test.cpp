// A METAR service that misbehaves during a whole flight: the real METAR
// retrieval against a real loopback HTTPS server with short time-outs. The
// fetch takes real time; the flight's virtual clock is moved by what each
// fetch took, as the loop would be held up.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "recorder/environment.h"
#include "recorder/loop.h"
#include "simemu/scenario.h"
#include "testsupport/http_server.h"
#include "virtual_time/scenario_flight.h"
#include "weather/detail/metar_endpoint.h"

namespace fr {
namespace {

using std::chrono::milliseconds;
using testsupport::ScenarioFlight;

constexpr milliseconds kConnectTimeout{400};
constexpr milliseconds kTotalTimeout{800};
const std::string kTransferFailed = "The CURL request has failed with following code : ";

// The real retrieval through the test seam; keeps how long each call took
// and charges it to the flight's clock.
class TimedMetar final : public recorder::MetarFetcher {
 public:
  TimedMetar(ScenarioFlight& flight, weather::detail::MetarEndpoint endpoint)
      : flight_(flight), endpoint_(std::move(endpoint)) {}
  void get_metar(JSON::Json_arpt_data& block, double lat, double lon) override {
    const auto start = std::chrono::steady_clock::now();
    weather::detail::get_metar(block, lat, lon, endpoint_);
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    durations.push_back(took);
    flight_.AdvanceMs(took.count());
  }
  std::vector<milliseconds> durations;

 private:
  ScenarioFlight& flight_;
  weather::detail::MetarEndpoint endpoint_;
};

simemu::Scenario Circuit() {
  simemu::ScenarioResult loaded =
      simemu::LoadScenarioFile(std::string(FR_SCENARIO_DIR) + "/circuit.scn");
  EXPECT_TRUE(loaded.ok()) << loaded.message;
  return std::move(loaded.scenario);
}

struct Case {
  const char* name;
  testsupport::HttpReply reply;
  const char* curlText;  // libcurl's text in the failure sentence
};

TEST(MetarFaults, FlightIsRecordedWithTheFailureSentence) {
  testsupport::TestCertificate certificate;
  testsupport::HttpReply hang;
  hang.action = testsupport::HttpReply::Action::kHang;
  testsupport::HttpReply reset;
  reset.action = testsupport::HttpReply::Action::kReset;
  testsupport::HttpReply huge;
  huge.filler_bytes = std::size_t{10} << 20;
  const Case cases[] = {
      {"hangs", hang, "Timeout was reached"},
      {"resets", reset, nullptr},  // the TLS layer's text for the reset varies
      {"sends 10 MiB", huge, "Failed writing received data to disk/application"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LoopbackHttpServer server(certificate);
    server.SetReply(c.reply);
    ScenarioFlight flight(Circuit(), "metar");
    TimedMetar metar(flight,
                     {server.base_url(), certificate.ca_file(), kConnectTimeout, kTotalTimeout});
    flight.metar = &metar;
    EXPECT_EQ(flight.Fly(), recorder::LoopEnd::kCancelled);
    server.Stop();

    // Take-off and landing: two fetches, each held the loop at most the
    // time-out (and a little for the calling and the clean-up).
    ASSERT_EQ(metar.durations.size(), 2U);
    for (const milliseconds took : metar.durations)
      EXPECT_LE(took, kTotalTimeout + milliseconds(700));
    EXPECT_GE(server.requests().size(),
              c.reply.action == testsupport::HttpReply::Action::kReset ? 0U : 2U);

    // The flight itself is whole: one report with the failure sentence in
    // both blocks, and the flight's own events.
    ASSERT_EQ(flight.reports.size(), 1U);
    EXPECT_EQ(flight.FilesInFolder(), flight.WrittenFiles());
    EXPECT_EQ(flight.exitRequests, 1);
    const auto& record = flight.State().record;
    for (const auto* block : {&record.take_off, &record.landing}) {
      ASSERT_TRUE(block->has_value() && (*block)->Metar && (*block)->Metar->size() == 1U);
      const std::string text = (*(*block)->Metar)[0]->RawText;
      EXPECT_EQ(text.rfind(kTransferFailed, 0), 0U) << text;
      if (c.curlText != nullptr) {
        EXPECT_EQ(text, kTransferFailed + c.curlText);
      }
    }
    ASSERT_TRUE(record.event);
    EXPECT_EQ(record.event->size(), 4U);  // the engine events of the circuit
    ASSERT_TRUE(record.touch_down.has_value() && record.tracks.has_value());
    EXPECT_GT(record.tracks->size(), 50U);
  }
}

}  // namespace
}  // namespace fr
