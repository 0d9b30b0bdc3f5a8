// The Windows exchange under Wine (or Windows), beside the floor that the
// system's message passing allows:
//
//   exchange  the recorder's tick as its Win32 link sees it: the snapshot's
//             44 reads (358 data bytes) queued with FSUIPC_Read, then one
//             FSUIPC_Process through the real transport (global atom,
//             named file mapping, registered message sent with
//             SendMessageTimeout) to the module served by Win32Server's
//             window on its own thread, which opens the mapping by name and
//             answers the records in place.
//   floor     a bare SendMessageTimeout ping-pong: the same registered
//             message, the same flags, to a hidden window whose procedure
//             on another thread replies at once. No atom, no mapping, no
//             records: what one blocking cross-thread send costs.
//
// Not a Google Benchmark (none is built for mingw-w64): each figure is the
// median over REPETITIONS runs of ROUNDS round trips, with the coefficient
// of variation over the runs, in wall-clock time (QueryPerformanceCounter)
// and the process's CPU time (GetProcessTimes) per round trip.
//
// With --external, both go to another process instead of a thread of this
// one: the exchange to the module window of a running simemu.exe, the floor
// to the window of a `win32_exchange.exe --floor-window` started beside it.
//
// Usage: win32_exchange.exe [--rounds N] [--repetitions R] [--external]
//        win32_exchange.exe --floor-window    (serves the floor's window)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../snapshot_reads.h"
#include "modserver/module.h"
#include "modserver/win32_server.h"
#include "simlink/fsuipc_client.h"
#include "simlink/win32_transport.h"

namespace {

using fr::bench::kSnapshotReads;

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

struct Figure {
  double medianWallUs = 0;
  double cvPercent = 0;
  double medianCpuUs = 0;
  bool ok = true;
};

// Runs `round` ROUNDS times per repetition; false from `round` stops.
Figure Measure(int rounds, int repetitions, const std::function<bool()>& round) {
  Figure figure;
  std::vector<double> wall, cpu;
  for (int i = 0; i < rounds / 10 && figure.ok; ++i) figure.ok = round();  // warm-up
  for (int r = 0; r < repetitions && figure.ok; ++r) {
    LARGE_INTEGER from, to;
    const double cpuFrom = ProcessCpuSeconds();
    QueryPerformanceCounter(&from);
    for (int i = 0; i < rounds; ++i) {
      if (!round()) {
        figure.ok = false;
        break;
      }
    }
    QueryPerformanceCounter(&to);
    wall.push_back(Seconds(from, to) * 1e6 / rounds);
    cpu.push_back((ProcessCpuSeconds() - cpuFrom) * 1e6 / rounds);
  }
  if (!figure.ok || wall.empty()) return figure;
  double mean = 0;
  for (const double w : wall) mean += w;
  mean /= static_cast<double>(wall.size());
  double variance = 0;
  for (const double w : wall) variance += (w - mean) * (w - mean);
  figure.cvPercent = 100.0 * std::sqrt(variance / static_cast<double>(wall.size())) / mean;
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  figure.medianWallUs = wall[wall.size() / 2];
  figure.medianCpuUs = cpu[cpu.size() / 2];
  return figure;
}

// The floor's window: replies 1 to the registered message, at once.
UINT g_floorMessage = 0;
LRESULT CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == g_floorMessage && g_floorMessage != 0) return 1;
  return DefWindowProcW(window, message, wParam, lParam);
}

// Makes the floor's hidden top-level window (as the module's) on the
// calling thread; null when it cannot.
HWND MakeFloorWindow() {
  g_floorMessage = RegisterWindowMessageA("FsasmLib:IPC");
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = FloorProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"FrBenchFloor";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"FrBenchFloor", L"floor", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

Figure PingPong(HWND target, int rounds, int repetitions) {
  const UINT message = RegisterWindowMessageA("FsasmLib:IPC");
  WPARAM sequence = 0;
  return Measure(rounds, repetitions, [&] {
    DWORD_PTR reply = 0;
    ++sequence;
    return SendMessageTimeoutA(target, message, sequence, 0, SMTO_BLOCK, 2000, &reply) != 0 &&
           reply == 1;
  });
}

// The floor between two threads of this process.
Figure MeasureFloor(int rounds, int repetitions) {
  std::atomic<HWND> window{nullptr};
  std::atomic<bool> failed{false};
  std::atomic<DWORD> ownerThread{0};
  std::thread owner([&] {
    ownerThread = GetCurrentThreadId();
    HWND made = MakeFloorWindow();
    if (made == nullptr) {
      failed = true;
      return;
    }
    window = made;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    DestroyWindow(made);
  });
  while (window.load() == nullptr && !failed.load()) Sleep(1);
  Figure figure;
  if (failed.load()) {
    figure.ok = false;
  } else {
    figure = PingPong(window.load(), rounds, repetitions);
    PostThreadMessageW(ownerThread.load(), WM_QUIT, 0, 0);
  }
  owner.join();
  return figure;
}

// The exchange with the module served by Win32Server on a thread of this
// process, or (external) with the module window of another process.
Figure MeasureExchange(int rounds, int repetitions, bool external, std::string* error) {
  fr::modserver::Module module;
  fr::modserver::Win32Server server(module);
  if (!external && !server.Start(error)) return {0, 0, 0, false};
  fr::simlink::Win32Transport transport;
  fr::simlink::FsuipcClient client(transport);
  uint32_t result = 0;
  if (!client.FSUIPC_Open(0, &result)) {
    *error = "FSUIPC_Open failed, result " + std::to_string(result);
    server.Stop();
    return {0, 0, 0, false};
  }
  uint32_t values[44] = {};
  char title[257] = {};
  const Figure figure = Measure(rounds, repetitions, [&] {
    for (size_t i = 0; i < 44; ++i) {
      void* destination = kSnapshotReads[i].size == 256 ? static_cast<void*>(title) : &values[i];
      client.FSUIPC_Read(kSnapshotReads[i].offset, kSnapshotReads[i].size, destination, &result);
    }
    return client.FSUIPC_Process(&result);
  });
  if (!figure.ok) *error = "FSUIPC_Process failed, result " + std::to_string(result);
  client.FSUIPC_Close();
  server.Stop();
  return figure;
}

void Print(const char* name, const Figure& figure) {
  std::printf("%-9s median %8.2f us wall (CV %3.0f %%), %8.2f us CPU per round trip\n", name,
              figure.medianWallUs, figure.cvPercent, figure.medianCpuUs);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2000;
  int repetitions = 15;
  bool external = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--floor-window") == 0) {
      if (MakeFloorWindow() == nullptr) return 1;
      std::printf("serving\n");
      std::fflush(stdout);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      return 0;
    }
    if (std::strcmp(argv[i], "--external") == 0) external = true;
    if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--repetitions") == 0) {
      repetitions = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  std::printf("%d repetitions of %d round trips each, %s\n", repetitions, rounds,
              external ? "to another process" : "between two threads of this process");
  Figure floor;
  if (external) {
    HWND window = FindWindowW(L"FrBenchFloor", nullptr);
    if (window == nullptr) {
      std::fprintf(stderr, "no floor window: start win32_exchange.exe --floor-window first\n");
      return 1;
    }
    floor = PingPong(window, rounds, repetitions);
  } else {
    floor = MeasureFloor(rounds, repetitions);
  }
  if (!floor.ok) {
    std::fprintf(stderr, "the floor's window could not be made or answered\n");
    return 1;
  }
  Print("floor", floor);
  std::string error;
  const Figure exchange = MeasureExchange(rounds, repetitions, external, &error);
  if (!exchange.ok) {
    std::fprintf(stderr, "exchange: %s\n", error.c_str());
    return 1;
  }
  Print("exchange", exchange);
  std::printf("ratio     %.2f x the floor (wall medians)\n",
              exchange.medianWallUs / floor.medianWallUs);
  std::fflush(stdout);
  return 0;
}
