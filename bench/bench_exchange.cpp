// One exchange of the snapshot's 44 reads over the POSIX transport, beside
// the floor a transport of this kind cannot beat: a bare Unix-socket
// ping-pong with frames of the same sizes (request of 4 + 18 + name bytes,
// reply of 8 bytes) between two threads.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "modserver/module.h"
#include "modserver/posix_server.h"
#include "simlink/fsuipc_client.h"
#include "simlink/posix_transport.h"
#include "simlink/unique_fd.h"
#include "snapshot_reads.h"

namespace {

using fr::simlink::UniqueFd;

using fr::bench::kLandingReads;
using fr::bench::kSnapshotReads;

std::string MakeTempDir() {
  char pattern[] = "/tmp/fr-bench-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  return dir != nullptr ? dir : "";
}

// Argument 0: the report's 44 reads; 1: with the landing analysis's 5.
void BM_SnapshotExchange(benchmark::State& state) {
  const bool landing = state.range(0) != 0;
  const std::string dir = MakeTempDir();
  fr::modserver::Module module;
  fr::modserver::PosixServer server(module, dir);
  std::string error;
  if (!server.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  fr::simlink::PosixTransport transport(dir);
  fr::simlink::FsuipcClient client(transport);
  uint32_t result = 0;
  if (!client.FSUIPC_Open(0, &result)) {
    state.SkipWithError("open failed");
    return;
  }
  uint32_t values[44] = {};
  uint32_t landingValues[5] = {};
  char title[257] = {};
  for (auto _ : state) {
    for (size_t i = 0; i < 44; ++i) {
      void* destination = kSnapshotReads[i].size == 256 ? static_cast<void*>(title) : &values[i];
      client.FSUIPC_Read(kSnapshotReads[i].offset, kSnapshotReads[i].size, destination, &result);
    }
    for (size_t i = 0; landing && i < 5; ++i) {
      client.FSUIPC_Read(kLandingReads[i].offset, kLandingReads[i].size, &landingValues[i],
                         &result);
    }
    if (!client.FSUIPC_Process(&result)) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(values);
  }
  client.FSUIPC_Close();
  server.Stop();
  std::filesystem::remove_all(dir);
}

bool ReadAll(int fd, uint8_t* out, size_t size) {
  size_t have = 0;
  while (have < size) {
    const ssize_t n = ::recv(fd, out + have, size - have, 0);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

void BM_SocketPingPongFloor(benchmark::State& state) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/PINGPONG";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), 1) != 0) {
    state.SkipWithError("bind failed");
    return;
  }
  std::thread echo([&] {
    UniqueFd peer(::accept(listener.Get(), nullptr, nullptr));
    uint8_t frame[512];
    for (;;) {
      if (!ReadAll(peer.Get(), frame, 4)) return;
      uint32_t length = 0;
      std::memcpy(&length, frame, 4);
      if (length > sizeof frame - 4 || !ReadAll(peer.Get(), frame + 4, length)) return;
      uint8_t reply[8] = {};
      std::memcpy(reply, frame + 4, 4);
      reply[4] = 1;
      if (::send(peer.Get(), reply, sizeof reply, MSG_NOSIGNAL) != 8) return;
    }
  });
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
  } else {
    // The request frame of an exchange: 4 + 18 + the name's length.
    char name[64];
    const int nameLength = std::snprintf(name, sizeof name, "FsasmLib:IPC:%X:1", ::getpid());
    uint8_t frame[4 + 18 + 64] = {};
    const uint32_t length = 18 + static_cast<uint32_t>(nameLength);
    std::memcpy(frame, &length, 4);
    std::memcpy(frame + 22, name, static_cast<size_t>(nameLength));
    uint32_t sequence = 0;
    for (auto _ : state) {
      ++sequence;
      std::memcpy(frame + 4, &sequence, 4);
      ::send(client.Get(), frame, 4 + length, MSG_NOSIGNAL);
      uint8_t reply[8];
      if (!ReadAll(client.Get(), reply, sizeof reply)) {
        state.SkipWithError("echo failed");
        break;
      }
      benchmark::DoNotOptimize(reply);
    }
  }
  client.Reset();  // the echo thread sees the end of the stream
  echo.join();
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_SocketPingPongFloor)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_SnapshotExchange)
    ->ArgName("landing")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
