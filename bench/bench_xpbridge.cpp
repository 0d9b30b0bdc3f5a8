// The bridge's own work at X-Plane's data rate, without sockets: one
// second of the datagrams X-Plane sends for the bridge's subscriptions
// (made by the emulator, xpemu, from a level flight: the fast group and
// RPOS at 10 a second, the slow group once), read into the bridge's state,
// and the 20 publications a second of the offsets the recorder reads.
//
//   BM_ParseRrefDatagram   one full RREF datagram (183 values) parsed
//   BM_ReadDatagrams       one second of datagrams parsed and applied
//   BM_Publish             one publication: values, raw reads, module area
//   BM_OneSecondOfXPlane   the two together: a second's work (CPU share of
//                          one core = the time / 1 s)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modserver/module.h"
#include "simemu/scenario.h"
#include "xpbridge/convert.h"
#include "xpbridge/datarefs.h"
#include "xpbridge/protocol.h"
#include "xpbridge/requests.h"
#include "xpbridge/state.h"
#include "xpemu/emulator.h"
#include "xpemu/protocol.h"

namespace {

using fr::xpemu::Bytes;

constexpr int kPublishesPerSecond = 20;  // the bridge publishes every 50 ms

struct Traffic {
  std::vector<Bytes> datagrams;  // one second of them, in order
  std::size_t rrefValues = 0;
  std::size_t rposDatagrams = 0;
  Bytes largest;  // an RREF datagram with 183 values
};

const fr::simemu::Scenario& Airborne() {
  static const fr::simemu::ScenarioResult loaded =
      fr::simemu::LoadScenarioFile(FR_BENCH_SCENARIO_DIR "/airborne.scn");
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.message.c_str());
    std::abort();
  }
  return loaded.scenario;
}

// What X-Plane `major` sends in the second from 70 s (level flight) for
// every subscription of the bridge's table at its group's frequency.
Traffic OneSecond(int major) {
  fr::xpemu::EmulatorOptions options;
  options.version = major;
  fr::xpemu::Emulator emu(&Airborne(), options);
  const fr::xpemu::Endpoint bridge{0x7F000001, 50000};
  const auto subscriptions = fr::xpbridge::BuildSubscriptions(major);
  // Paced as the bridge sends them (X-Plane takes about 140 a frame): 100,
  // then 60 ms, before the measured second.
  const fr::xpbridge::RequestOptions pacing;
  double at = 69.0;
  emu.Receive(bridge, fr::xpemu::EncodeRposRequest(fr::xpbridge::kRposHz), at);
  for (std::size_t i = 0; i < subscriptions.size(); ++i) {
    if ((i + 1) % pacing.batchSize == 0) at += pacing.batchPause.count() / 1000.0;
    const int hz = fr::xpbridge::GroupHz(subscriptions[i].row->group);
    emu.Receive(bridge,
                fr::xpemu::EncodeRrefRequest({hz, static_cast<int32_t>(i), subscriptions[i].name}),
                at);
  }
  (void)emu.Poll(69.9);  // what was due before the measured second
  Traffic t;
  for (int ms = 0; ms < 1000; ++ms) {
    for (fr::xpemu::Outgoing& o : emu.Poll(70.0 + ms / 1000.0)) {
      if (fr::xpemu::Tag(o.datagram) == "RPOS") {
        ++t.rposDatagrams;
      } else {
        t.rrefValues += (o.datagram.size() - 5) / 8;
      }
      t.datagrams.push_back(std::move(o.datagram));
    }
  }
  std::vector<fr::xpemu::RrefValue> full(fr::xpemu::kRrefMaxPairs);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = {static_cast<int32_t>(i), 1.5F};
  t.largest = fr::xpemu::EncodeRrefReplies(full).front();
  return t;
}

void Read(const Traffic& traffic, fr::xpbridge::XPlaneState& state, fr::xpbridge::TimePoint now) {
  fr::xpbridge::RrefReply reply;
  for (const Bytes& d : traffic.datagrams) {
    if (fr::xpbridge::ParseRref(d.data(), d.size(), &reply)) {
      state.OnRref(reply, now);
    } else if (const auto rpos = fr::xpbridge::ParseRpos(d.data(), d.size())) {
      state.OnRpos(*rpos, now);
    }
  }
}

void Publish(const fr::xpbridge::XPlaneState& state, fr::modserver::Module& module,
             fr::xpbridge::TimePoint now) {
  const fr::xpbridge::RawReads raw = fr::xpbridge::ToRawReads(state.Values(now, 2026));
  module.PokeTogether([&raw](const fr::modserver::Module::AreaWriter& write) {
    fr::xpbridge::WriteRawReads(raw, [&write](uint32_t offset, const void* data, uint32_t size) {
      write(offset, data, size);
    });
  });
}

fr::modserver::Module::Config BridgeModule() {
  fr::modserver::Module::Config config;
  config.simCode = 8;
  config.xplane = true;
  return config;
}

void BM_ParseRrefDatagram(benchmark::State& s) {
  const Traffic traffic = OneSecond(12);
  fr::xpbridge::RrefReply reply;
  for (auto _ : s) {
    const bool ok = fr::xpbridge::ParseRref(traffic.largest.data(), traffic.largest.size(), &reply);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(reply.count);
  }
  s.SetItemsProcessed(s.iterations() * static_cast<int64_t>(fr::xpemu::kRrefMaxPairs));
}
BENCHMARK(BM_ParseRrefDatagram);

void BM_ReadDatagrams(benchmark::State& s) {
  const int major = static_cast<int>(s.range(0));
  const Traffic traffic = OneSecond(major);
  fr::xpbridge::XPlaneState state(major);
  const auto now = fr::xpbridge::SteadyClock::now();
  for (auto _ : s) Read(traffic, state, now);
  s.counters["datagrams_per_s"] = static_cast<double>(traffic.datagrams.size());
  s.counters["values_per_s"] = static_cast<double>(traffic.rrefValues);
  s.counters["rpos_per_s"] = static_cast<double>(traffic.rposDatagrams);
}
BENCHMARK(BM_ReadDatagrams)->Arg(11)->Arg(12);

void BM_Publish(benchmark::State& s) {
  const Traffic traffic = OneSecond(12);
  fr::xpbridge::XPlaneState state(12);
  const auto now = fr::xpbridge::SteadyClock::now();
  // The title is published once two complete reads agree: two seconds.
  Read(traffic, state, now);
  Read(traffic, state, now);
  fr::modserver::Module module(BridgeModule());
  if (!state.Values(now, 2026).ready) s.SkipWithError("the state is not ready after two seconds");
  for (auto _ : s) Publish(state, module, now);
}
BENCHMARK(BM_Publish);

void BM_OneSecondOfXPlane(benchmark::State& s) {
  const int major = static_cast<int>(s.range(0));
  const Traffic traffic = OneSecond(major);
  fr::xpbridge::XPlaneState state(major);
  fr::modserver::Module module(BridgeModule());
  const auto now = fr::xpbridge::SteadyClock::now();
  for (auto _ : s) {
    Read(traffic, state, now);
    for (int i = 0; i < kPublishesPerSecond; ++i) Publish(state, module, now);
  }
}
BENCHMARK(BM_OneSecondOfXPlane)->Arg(11)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
