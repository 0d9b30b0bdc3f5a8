// Fixtures shared by the simulator-link tests: a private runtime directory,
// the emulator served over the real POSIX transport, and a transport wrapper
// that records what the client asked of the platform.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "modserver/module.h"
#include "modserver/posix_server.h"
#include "simlink/fsuipc_client.h"
#include "simlink/posix_transport.h"

namespace fr::simlink::test {

// A fresh 0700 directory under /tmp, removed with everything in it.
class TempRuntimeDir {
 public:
  TempRuntimeDir() {
    char pattern[] = "/tmp/fr-simlink-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made != nullptr) m_path = made;
  }
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;
  ~TempRuntimeDir() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  [[nodiscard]] const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The shared block's name for a process id and attempt number.
inline std::string BlockName(uint32_t pid, uint32_t attempt) {
  char name[64];
  std::snprintf(name, sizeof name, "FsasmLib:IPC:%X:%X", pid, attempt);
  return name;
}

inline bool SharedObjectExists(const std::string& name) {
  const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Names of the shared blocks of this process that exist now.
inline std::vector<std::string> OwnBlocks() {
  std::vector<std::string> found;
  std::string ownPrefix = BlockName(static_cast<uint32_t>(::getpid()), 0);
  ownPrefix.pop_back();  // "FsasmLib:IPC:<PID>:"
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(ownPrefix, 0) == 0) found.push_back(name);
  }
  return found;
}

// Gives this process (and the processes and threads it starts from now on)
// a /dev/shm of its own: a small tmpfs in a mount namespace of its own, so
// that what a test counts in /dev/shm is not changed by tests running beside
// it (any new transport removes the blocks of dead processes). Needs the
// right to mount (root here and in CI); false when it cannot, and the test
// then runs on the shared /dev/shm.
inline bool IsolateSharedMemory() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=16m,mode=1777") == 0;
}

// Forwards to a real transport and records the calls the client makes.
class RecordingTransport final : public Transport {
 public:
  explicit RecordingTransport(Transport& inner) : m_inner(inner) {}

  Handle FindModuleWindow(const char* className) override {
    classes.emplace_back(className);
    return m_inner.FindModuleWindow(className);
  }
  void ReleaseModuleWindow(Handle window) override { m_inner.ReleaseModuleWindow(window); }
  uint32_t RegisterMessage(const char* name) override { return m_inner.RegisterMessage(name); }
  uint32_t ProcessId() override { return m_inner.ProcessId(); }
  uint16_t AddAtom(const char* name) override {
    atomNames.emplace_back(name);
    const uint16_t atom = m_inner.AddAtom(name);
    if (atom != 0) ++liveAtoms;
    return atom;
  }
  void DeleteAtom(uint16_t atom) override {
    --liveAtoms;
    m_inner.DeleteAtom(atom);
  }
  Handle CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) override {
    ++mappingsCreated;
    return m_inner.CreateMapping(name, size, alreadyExisted);
  }
  void* MapView(Handle mapping, uint32_t size) override { return m_inner.MapView(mapping, size); }
  void UnmapView(void* view) override { m_inner.UnmapView(view); }
  void SetBytesInUse(void* view, uint32_t bytes) override { m_inner.SetBytesInUse(view, bytes); }
  void CloseMapping(Handle mapping) override { m_inner.CloseMapping(mapping); }
  bool SendTimeout(Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                   uint32_t timeoutMs, uintptr_t* reply) override {
    ++sends;
    return m_inner.SendTimeout(window, msg, wParam, lParam, timeoutMs, reply);
  }
  uint32_t LastError() override { return m_inner.LastError(); }
  void Pause(uint32_t ms) override {
    ++pauses;
    m_inner.Pause(ms);
  }

  std::vector<std::string> classes;
  std::vector<std::string> atomNames;
  int liveAtoms = 0;
  int mappingsCreated = 0;
  int sends = 0;
  int pauses = 0;

 private:
  Transport& m_inner;
};

// The client over the real POSIX transport, the emulator served in-process
// on a private runtime directory.
class PosixLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
  }
  void TearDown() override {
    client.FSUIPC_Close();
    server.Stop();
  }

  void Open() {
    uint32_t result = 99;
    ASSERT_TRUE(client.FSUIPC_Open(0, &result));
    ASSERT_EQ(result, result::kOk);
  }

  TempRuntimeDir dir;
  modserver::Module module;
  modserver::PosixServer server{module, dir.Path()};
  PosixTransport posix{dir.Path()};
  RecordingTransport transport{posix};
  FsuipcClient client{transport};
};

}  // namespace fr::simlink::test
