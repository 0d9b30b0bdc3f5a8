/*
 * Runs the bridge from a parsed command line to a clean stop. RunBridge first publishes a
 * not-ready snapshot into the module and starts the module service. It then takes X-Plane's
 * endpoint from the options or from the first beacon heard, and opens the client. After that it
 * loops: it steps the client, logs changes, and converts and publishes X-Plane's values on a fixed
 * cadence. On a stop request or the end of a Windows session it ends the subscriptions, then stops
 * the service. Once the service has started, every return path calls server->Stop() first.
 */
#include "xpbridge/bridge.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "modserver/module.h"
#include "xpbridge/client.h"
#include "xpbridge/convert.h"
#include "xpbridge/module_service.h"

namespace fr::xpbridge {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Longest wait of one client Step for incoming datagrams, so stop requests are seen within about
// this time plus the time spent sending.
constexpr milliseconds kStep{20};
// With 20 ms steps, publishing happens at the first step at or past each deadline: steps at 0, 20,
// 40, 60 ms publish at 0 and 60, so in practice about every third step.
constexpr milliseconds kPublishEvery{50};
// Printed once per run, after this long without a beacon; the search goes on.
constexpr seconds kNoBeaconNotice{10};
// Silence before the first answer counts from the start of the loop, so "does not answer" appears
// about 5 s after subscribing.
constexpr seconds kNoAnswerNotice{5};

// Appended to both the missing-beacon and the silent-X-Plane messages.
constexpr const char* kIncomingHint =
    "check X-Plane's network settings (Settings > Network: the port X-Plane receives on), "
    "the address and port given, and that no firewall blocks UDP";

// Computed once before the loop and passed to state.Values, so a run that crosses New Year's Day
// in UTC keeps the year it started in.
int HostUtcYear() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

// Every field of one snapshot is written inside a single PokeTogether call; the inner lambda only
// adapts WriteRawReads' poke signature to the module's writer.
void Publish(modserver::Module& module, const RawReads& raw) {
  module.PokeTogether([&raw](const modserver::Module::AreaWriter& write) {
    WriteRawReads(raw, [&write](uint32_t offset, const void* data, uint32_t size) {
      write(offset, data, size);
    });
  });
}

// Accepts 1 to 5 ASCII digits with no sign or spaces: "49020" passes, "65536" fails the range
// check, and "123456" is refused by length before the sum could overflow. "0" is accepted and
// means any free port.
bool ParsePort(std::string_view text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

std::string BridgeUsage() {
  return "usage: xpbridge [--xplane HOST[:PORT]] [--listen-port N] [--runtime-dir DIR] "
         "[--verbose]\n"
         "  --xplane HOST[:PORT]  X-Plane's address (port 49000 by default); without it\n"
         "                        X-Plane is found by its beacon on 239.255.1.1:49707\n"
         "  --listen-port N       the bridge's own UDP port (default 49020; 0: any free\n"
         "                        port, without ending a killed bridge's streams)\n"
         "  --runtime-dir DIR     Linux and macOS: where the module's socket goes\n"
         "                        (default: the recorder's); not used on Windows\n"
         "  --verbose             tell the subscriptions and the requests sent again\n";
}

// Reads arguments left to right, and a repeated option keeps its last value. The first error
// returns with ok false and the error text. --help returns at once with ok true, but only if no
// earlier argument has already failed.
ParsedCommandLine ParseBridgeCommandLine(int argc, const char* const* argv) {
  ParsedCommandLine out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Consumes the following argument as the option's value and advances i, so the loop skips it.
    // The value is taken as is, even when it starts with "--".
    const auto value = [&](std::string_view* v) {
      if (i + 1 >= argc) {
        out.error = std::string(arg) + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    std::string_view v;
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      out.ok = true;
      return out;
    }
    if (arg == "--verbose") {
      out.options.verbose = true;
    } else if (arg == "--xplane") {
      if (!value(&v)) return out;
      std::string error;
      // The option stays engaged only when resolution succeeds, so an empty optional here always
      // means an error.
      out.options.xplane = ResolveEndpoint(v, kDefaultXPlanePort, &error);
      if (!out.options.xplane) {
        out.error = "--xplane: " + error;
        return out;
      }
    } else if (arg == "--listen-port") {
      if (!value(&v)) return out;
      if (!ParsePort(v, &out.options.listenPort)) {
        out.error = "--listen-port: not a port number: " + std::string(v);
        return out;
      }
    } else if (arg == "--runtime-dir") {
      if (!value(&v)) return out;
      if (v.empty()) {
        out.error = "--runtime-dir: empty";
        return out;
      }
      out.options.runtimeDir = std::string(v);
    } else {
      out.error = "unknown option " + std::string(arg);
      return out;
    }
  }
  out.ok = true;
  return out;
}

// A returned status means main should exit with it: 0 after printing usage to out, 2 after
// printing the error and usage to err. nullopt means *options now holds the parsed values; on the
// other paths *options is left untouched.
std::optional<int> ReadBridgeCommandLine(int argc, const char* const* argv, BridgeOptions* options,
                                         std::FILE* out, std::FILE* err) {
  const ParsedCommandLine parsed = ParseBridgeCommandLine(argc, argv);
  if (parsed.help) {
    std::fputs(BridgeUsage().c_str(), out);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(err, "xpbridge: %s\n%s", parsed.error.c_str(), BridgeUsage().c_str());
    return 2;
  }
  *options = parsed.options;
  return std::nullopt;
}

// Returns 1 when the module service, the beacon listener or the client cannot start. Returns 0
// after a stop, including a stop that comes during the beacon search.
int RunBridge(const BridgeOptions& options, const std::function<bool()>& stopRequested,
              std::FILE* log) {
  modserver::ModuleConfig config;
  config.simCode = 8;    // the version offsets of the X-Plane family ...
  config.xplane = true;  // ... and its marker
  config.serveUipcMain = false;
  config.serveFs98Main = true;
  modserver::Module module(config);
  Publish(module, ToRawReads(XPlaneValues{}));  // "not ready" until X-Plane answers

  // Windows ending the session: stop as on a stop request, and let the
  // session end only once X-Plane has been told (see module_service.h).
  std::atomic<bool> sessionEnding{false};
  // Both the beacon search and the main loop poll this. sessionEnding is atomic because the
  // service's callback sets it and this function reads it.
  const auto stopping = [&] { return sessionEnding.load() || stopRequested(); };
  ModuleServiceOptions serviceOptions;
  serviceOptions.runtimeDir = options.runtimeDir;
  // Capturing sessionEnding by reference holds because server is declared after it, so it is
  // stopped and destroyed first.
  serviceOptions.onSessionEnd = [&sessionEnding] { sessionEnding.store(true); };
  std::string error;
  bool anotherModule = false;
  const std::unique_ptr<ModuleService> server =
      StartModuleService(module, serviceOptions, &error, &anotherModule);
  if (!server) {
    // Set by StartModuleService to tell a module that already answers apart from other start-up
    // failures, which only print the error.
    if (anotherModule) {
      std::fprintf(log,
                   "xpbridge: another simulator module already answers the recorder (%s): "
                   "the recorder reads that one, so this bridge ends. If it is X-Plane's "
                   "plugin, the bridge is not needed; otherwise close the other module (or "
                   "the other xpbridge) first\n",
                   error.c_str());
    } else {
      std::fprintf(log, "xpbridge: %s\n", error.c_str());
    }
    return 1;
  }
  std::fprintf(log, "xpbridge: serving FS98MAIN %s\n", server->Where().c_str());

  // Finding X-Plane.
  Endpoint xplane;
  // Stays 0 when --xplane is given; the client then subscribes with the version-0 set.
  int major = 0;
  if (options.xplane) {
    xplane = *options.xplane;
  } else {
    std::optional<UdpSocket> listener = UdpSocket::OpenMulticast(kBeaconGroup, kBeaconPort, &error);
    if (!listener) {
      std::fprintf(log, "xpbridge: cannot listen for X-Plane's beacon: %s (give --xplane HOST)\n",
                   error.c_str());
      server->Stop();
      return 1;
    }
    // Each WaitForBeacon call waits at most 200 ms, so a stop is noticed within about that time
    // while searching.
    const auto start = SteadyClock::now();
    bool told = false;
    for (;;) {
      if (stopping()) {
        server->Stop();
        return 0;
      }
      if (const std::optional<FoundXPlane> found = WaitForBeacon(*listener, milliseconds(200))) {
        xplane = found->endpoint;
        major = found->beacon.XPlaneMajor();
        std::fprintf(log, "xpbridge: found X-Plane %d (version %d) on %s at %s\n", major,
                     static_cast<int>(found->beacon.version), found->beacon.computerName.c_str(),
                     xplane.ToString().c_str());
        break;
      }
      if (!told && SteadyClock::now() - start >= kNoBeaconNotice) {
        told = true;
        std::fprintf(log,
                     "xpbridge: no X-Plane beacon on %s:%u yet; is X-Plane running on this "
                     "network? Or give --xplane HOST[:PORT]; %s\n",
                     kBeaconGroup, static_cast<unsigned>(kBeaconPort), kIncomingHint);
      }
    }
  }

  ClientOptions clientOptions;
  clientOptions.xplane = xplane;
  clientOptions.listenPort = options.listenPort;
  clientOptions.major = major;
  // When listenPort is not 0, Open already sends frequency-0 ends for streams left by an earlier
  // bridge on that port, pacing them, so this call can take a while.
  const std::unique_ptr<XPlaneClient> client = XPlaneClient::Open(clientOptions, &error);
  if (!client) {
    // Port 0 always gets a free port, so the hint about another bridge only fits a fixed port.
    std::fprintf(log, "xpbridge: %s%s\n", error.c_str(),
                 options.listenPort != 0
                     ? " (is another xpbridge running? --listen-port N chooses another port)"
                     : "");
    server->Stop();
    return 1;
  }
  if (options.verbose) {
    std::fprintf(log,
                 "xpbridge: subscribing to %zu values at %s from UDP port %u (%llu ends sent "
                 "first for a killed bridge's streams)\n",
                 client->State().Subscriptions().size(), xplane.ToString().c_str(),
                 static_cast<unsigned>(client->LocalPort()),
                 static_cast<unsigned long long>(client->Counters().clearRequests));
  }

  const auto started = SteadyClock::now();
  bool heard = false;
  bool toldSilent = false;
  bool ready = false;
  // Last resend count seen, so only the increase is logged: a counter that goes from 12 to 15 logs
  // 3.
  uint64_t resent = 0;
  // Starts at the fast rate, so a change away from it gets logged; it is only updated when
  // verbose.
  int groundRowsHz = kFastHz;
  auto nextPublish = started;
  const int hostYear = HostUtcYear();
  while (!stopping()) {
    client->Step(kStep);
    const auto now = SteadyClock::now();
    const XPlaneState& state = client->State();
    const std::optional<TimePoint> last = state.LastHeard();
    if (last && !heard) {
      heard = true;
      toldSilent = false;
      std::fprintf(log, "xpbridge: X-Plane at %s answers\n", xplane.ToString().c_str());
    }
    // Before any reply, silence is measured from the loop's start.
    const TimePoint quietSince = last ? *last : started;
    if (!toldSilent && now - quietSince >= kNoAnswerNotice) {
      toldSilent = true;
      heard = false;
      std::fprintf(log, "xpbridge: X-Plane at %s %s; asking again every 2 s; %s\n",
                   xplane.ToString().c_str(), last ? "went silent" : "does not answer",
                   kIncomingHint);
    }
    if (client->Counters().requestsResent != resent) {
      if (options.verbose) {
        std::fprintf(log, "xpbridge: asked again for %llu values that did not answer\n",
                     static_cast<unsigned long long>(client->Counters().requestsResent - resent));
      }
      resent = client->Counters().requestsResent;
    }
    if (options.verbose && client->NearGroundRowsHz() != groundRowsHz) {
      groundRowsHz = client->NearGroundRowsHz();
      std::fprintf(log, "xpbridge: vertical speed and on-ground now asked for at %d Hz (%s)\n",
                   groundRowsHz, groundRowsHz > kFastHz ? "near the ground" : "away from it");
    }
    // Said once per name: X-Plane does not have it, its fallback is served.
    if (const std::vector<std::string> names = client->TakeNewlyUnavailable(); !names.empty()) {
      std::string list;
      for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
      std::fprintf(log, "xpbridge: not in this X-Plane (no answer), served without: %s\n",
                   list.c_str());
    }
    if (now >= nextPublish) {
      nextPublish = now + kPublishEvery;
      // Values are rebuilt from the latest state at publish time. The ready flag is logged only
      // when it flips.
      const XPlaneValues values = state.Values(now, hostYear);
      if (values.ready != ready) {
        ready = values.ready;
        if (ready) {
          std::fprintf(log, "xpbridge: ready (every value fresh; X-Plane %d weather)\n",
                       state.WeatherSet());
        } else {
          std::fprintf(log, "xpbridge: not ready (values stale or missing)\n");
        }
      }
      // Published whether ready or not; ToRawReads turns !values.ready into the not-ready flags
      // readers see.
      Publish(module, ToRawReads(values));
    }
    // Flushed every step, so the log keeps up even when it is redirected to a file.
    std::fflush(log);
  }
  // Returns false when X-Plane still sent data after the last round of ends.
  const bool ended = client->Unsubscribe();
  // Said before the module stops: at the end of a Windows session the
  // process may be ended as soon as it has.
  std::fprintf(log, "xpbridge: %s, stopped\n",
               ended ? "subscriptions ended" : "X-Plane still streams after every end sent");
  std::fflush(log);
  server->Stop();
  return 0;
}

}  // namespace fr::xpbridge
