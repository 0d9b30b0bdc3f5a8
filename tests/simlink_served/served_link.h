// Fixture shared by the served-link suites: the real IPC client, this
// platform's real transport and the emulator served over it (Win32 window
// messages and file mappings on Windows, Unix socket and POSIX shared
// memory elsewhere).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "modserver/module.h"
#include "simemu/served_module.h"
#include "simlink/fsuipc_client.h"

namespace fr::simlink::served_test {

// The shared block's name for a process id and open attempt, as the client
// must form it.
inline std::string BlockName(uint32_t processId, int32_t attempt) {
  char name[64];
  std::snprintf(name, sizeof name, "FsasmLib:IPC:%X:%X", processId, static_cast<unsigned>(attempt));
  return name;
}

class ServedLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A module started by another process would answer in place of ours.
    if (std::getenv("FR_SIMEMU_EXTERNAL") != nullptr) {
      GTEST_SKIP() << "an external simemu is serving";
    }
  }

  // Serves a module of that configuration and makes a client for it.
  void Serve(modserver::Module::Config config = {}, bool start = true) {
    served = std::make_unique<simemu::ServedModule>(config);
    if (start) {
      std::string error;
      ASSERT_TRUE(served->Start(&error)) << error;
    }
    transport = served->MakeTransport();
    client = std::make_unique<FsuipcClient>(*transport);
  }

  void OpenOrFail() {
    uint32_t result = 99;
    ASSERT_TRUE(client->FSUIPC_Open(0, &result));
    ASSERT_EQ(result, result::kOk);
  }

  modserver::Module& module() { return served->module(); }

  void TearDown() override {
    // The client goes before the transport it uses, the server last.
    client.reset();
    transport.reset();
    served.reset();
  }

  std::unique_ptr<simemu::ServedModule> served;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<FsuipcClient> client;
};

}  // namespace fr::simlink::served_test
