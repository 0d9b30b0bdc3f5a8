// The runtime folder as the client finds it (refused folders are told, with
// their reason, to whoever watches), and the shared blocks a process leaves
// when it ends without its destructors: unlinked on the forced-exit path,
// swept at the next start when the process died outright.
#include "simlink/runtime_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "child.h"
#include "support.h"

namespace fr::simlink::test {
namespace {

using namespace std::chrono_literals;

const char* ReasonName(FolderRefusal refusal) {
  switch (refusal) {
    case FolderRefusal::kNone:
      return "none";
    case FolderRefusal::kCannotCreate:
      return "cannot create";
    case FolderRefusal::kSymlink:
      return "symlink";
    case FolderRefusal::kNotADirectory:
      return "not a directory";
    case FolderRefusal::kOtherOwner:
      return "other owner";
    case FolderRefusal::kOpenToOthers:
      return "open to others";
  }
  return "?";
}

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.Path().empty());
    WatchRuntimeFolder([this] { ++changes; });
  }
  void TearDown() override { WatchRuntimeFolder({}); }

  // An open attempt through a transport on that folder, with no module.
  FolderCheck OpenOn(const std::string& folder) {
    PosixTransport transport(folder);
    FsuipcClient client(transport);
    uint32_t result = 99;
    EXPECT_FALSE(client.FSUIPC_Open(0, &result));
    EXPECT_EQ(result, result::kNoModule);
    return LastRuntimeFolderCheck();
  }

  TempRuntimeDir root;
  int changes = 0;
};

TEST_F(RuntimeFolderTest, RefusedFolderIsToldWithItsReasonAndPath) {
  const std::string base = root.Path();
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // makes the folder at that path
    FolderRefusal expected;
    bool needsRoot;
  };
  const Case cases[] = {
      {"owned by another user",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0700) == 0 && ::chown(p.c_str(), 4242, 4242) == 0;
       },
       FolderRefusal::kOtherOwner, true},
      {"open to others",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0705) == 0;
       },
       FolderRefusal::kOpenToOthers, false},
      {"open to the group",
       [](const std::string& p) {
         return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0770) == 0;
       },
       FolderRefusal::kOpenToOthers, false},
      {"a symbolic link to a good folder",
       [&base](const std::string& p) {
         const std::string real = base + "/real";
         return ::mkdir(real.c_str(), 0700) == 0 && ::symlink(real.c_str(), p.c_str()) == 0;
       },
       FolderRefusal::kSymlink, false},
      {"a file", [](const std::string& p) { return std::ofstream(p).good(); },
       FolderRefusal::kNotADirectory, false},
      {"below a file",
       [](const std::string& p) { return std::ofstream(p.substr(0, p.rfind('/'))).good(); },
       FolderRefusal::kCannotCreate, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder away\n", c.name);
      continue;
    }
    const std::string dir = base + "/case" + std::to_string(n++) +
                            (c.expected == FolderRefusal::kCannotCreate ? "/fsuipc" : "");
    ASSERT_TRUE(c.make(dir));
    const int before = changes;
    const FolderCheck check = OpenOn(dir);
    EXPECT_STREQ(ReasonName(check.refusal), ReasonName(c.expected));
    EXPECT_EQ(check.path, dir);
    EXPECT_EQ(changes, before + 1);
    // The same refusal again is no news.
    (void)OpenOn(dir);
    EXPECT_EQ(changes, before + 1);
  }

  // A usable folder (made by the client) clears the refusal: news again.
  const int before = changes;
  const FolderCheck check = OpenOn(base + "/good");
  EXPECT_EQ(check.refusal, FolderRefusal::kNone);
  EXPECT_EQ(changes, before + 1);
  struct stat st {};
  ASSERT_EQ(::lstat((base + "/good").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
}

// A real process with an open link ends through _Exit: with UnlinkHeldBlocks
// first (the program's forced exit) its block is gone; without it (or
// killed outright) the block stays until the next start.
TEST(ForcedExit, UnlinkHeldBlocksLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool unlinkFirst;
    bool kill;
    bool left;
  };
  const Case cases[] = {{"_Exit after UnlinkHeldBlocks", true, false, false},
                        {"_Exit alone", false, false, true},
                        {"SIGKILL", false, true, true}};
  if (!IsolateSharedMemory()) std::printf("no private /dev/shm: running on the shared one\n");
  TempRuntimeDir dir;
  ASSERT_FALSE(dir.Path().empty());
  std::vector<std::string> left;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pid = 0;
    const ChildOutcome outcome = RunInChild(
        [&](int note) -> std::string {
          modserver::Module module;
          modserver::PosixServer server(module, dir.Path());
          std::string error;
          if (!server.Start(&error)) return error;
          auto* transport = new PosixTransport(dir.Path());  // never destroyed
          auto* client = new FsuipcClient(*transport);
          uint32_t result = 99;
          if (!client->FSUIPC_Open(0, &result)) return "open failed: " + std::to_string(result);
          if (!SharedObjectExists(BlockName(static_cast<uint32_t>(::getpid()), 1))) {
            return "no block while open";
          }
          Note(note, "open");
          if (c.kill) ::raise(SIGKILL);
          if (c.unlinkFirst) UnlinkHeldBlocks();
          std::_Exit(0);
        },
        10s);
    pid = outcome.pid;
    if (c.kill) {
      EXPECT_EQ(outcome.signal, SIGKILL) << outcome.message;
    } else {
      EXPECT_EQ(outcome.Failure(), "");
    }
    const std::string block = BlockName(static_cast<uint32_t>(pid), 1);
    EXPECT_EQ(SharedObjectExists(block), c.left);
    if (SharedObjectExists(block)) left.push_back(block);
  }

  // The next start (a new transport) removes what the dead processes left,
  // and nothing that is not theirs or not a block of this client.
  ASSERT_EQ(left.size(), 2U);
  const uint32_t dead = static_cast<uint32_t>(std::stoul(left[0].substr(13), nullptr, 16));
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", dead);
  struct Name {
    std::string name;
    bool removed;
    bool otherOwner = false;
  };
  std::vector<Name> names = {
      {BlockName(dead, 0x1F), true},
      {"FsasmLib:IPC:0" + std::string(hex) + ":1", false},  // leading zero
      {BlockName(dead, 1) + ".old", false},
      {BlockName(dead, 0), false},                                  // attempt 0 is never used
      {BlockName(static_cast<uint32_t>(::getpid()), 0x7E), false},  // alive: this process
  };
  if (::geteuid() == 0) names.push_back({BlockName(dead, 0x2F), false, true});
  for (const Name& n : names) {
    const int fd = ::shm_open(("/" + n.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << n.name;
    if (n.otherOwner) {
      ASSERT_EQ(::fchown(fd, 4242, 4242), 0);
    }
    ::close(fd);
  }
  { PosixTransport start(dir.Path()); }
  for (const std::string& block : left) EXPECT_FALSE(SharedObjectExists(block)) << block;
  for (const Name& n : names) {
    EXPECT_EQ(SharedObjectExists(n.name), !n.removed) << n.name;
    ::shm_unlink(("/" + n.name).c_str());
  }
}

}  // namespace
}  // namespace fr::simlink::test
