// The emulator's POSIX server against hand-made frames, and two client
// processes served at once.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <optional>

#include "simlink/unique_fd.h"
#include "support.h"

extern char** environ;

namespace fr::simlink::test {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Frame(uint32_t sequence, uint32_t message, const std::string& name,
                           std::optional<uint32_t> length = {},
                           std::optional<uint16_t> nameLength = {}) {
  std::vector<uint8_t> f;
  Put32(f, length.value_or(18 + static_cast<uint32_t>(name.size())));
  Put32(f, sequence);
  Put32(f, message);
  Put32(f, 0xC001);
  Put32(f, 0);
  const uint16_t n = nameLength.value_or(static_cast<uint16_t>(name.size()));
  f.push_back(static_cast<uint8_t>(n));
  f.push_back(static_cast<uint8_t>(n >> 8));
  f.insert(f.end(), name.begin(), name.end());
  return f;
}

// A raw connection to the server's "UIPCMAIN" socket.
class RawConnection {
 public:
  explicit RawConnection(const std::string& dir) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = dir + "/UIPCMAIN";
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    connected = ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Send(const std::vector<uint8_t>& bytes) {
    ::send(m_fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // The reply (sequence, value), or nothing when the server closed the
  // connection (or stayed silent for two seconds).
  std::optional<std::pair<uint32_t, uint32_t>> Receive() {
    uint8_t r[8];
    size_t have = 0;
    while (have < 8) {
      pollfd p{m_fd.Get(), POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return std::nullopt;
      const ssize_t n = ::recv(m_fd.Get(), r + have, 8 - have, 0);
      if (n <= 0) return std::nullopt;
      have += static_cast<size_t>(n);
    }
    uint32_t seq = 0;
    uint32_t value = 0;
    std::memcpy(&seq, r, 4);
    std::memcpy(&value, r + 4, 4);
    return std::make_pair(seq, value);
  }
  bool connected = false;

 private:
  UniqueFd m_fd;
};

// A shared block made by the test, holding one read of 0x3304.
class TestBlock {
 public:
  TestBlock(std::string name, size_t size) : m_name(std::move(name)), m_size(size) {
    UniqueFd fd(::shm_open(("/" + m_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!fd.Valid() || ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) return;
    void* a = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (a == MAP_FAILED) return;
    m_view = static_cast<uint8_t*>(a);
    const uint32_t header[4] = {1, 0x3304, 4, 0};
    if (size >= 24) std::memcpy(m_view, header, sizeof header);
  }
  ~TestBlock() {
    if (m_view != nullptr) ::munmap(m_view, m_size);
    ::shm_unlink(("/" + m_name).c_str());
  }
  [[nodiscard]] uint32_t Answer() const {
    uint32_t v = 0;
    std::memcpy(&v, m_view + 16, 4);
    return v;
  }
  [[nodiscard]] bool Ok() const { return m_view != nullptr; }

 private:
  std::string m_name;
  size_t m_size;
  uint8_t* m_view = nullptr;
};

class ServerFrameTest : public PosixLinkTest {};

TEST_F(ServerFrameTest, FramesAreValidatedBeforeAnythingIsTouched) {
  const std::string pid = std::to_string(::getpid());
  const std::string good = "FrFrameTest-" + pid;
  const std::string small = "FrFrameSmall-" + pid;
  TestBlock block(good, kSharedMemorySize);
  TestBlock tiny(small, 100);
  ASSERT_TRUE(block.Ok());
  ASSERT_TRUE(tiny.Ok());

  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    std::optional<uint32_t> reply;  // nothing: the server closes the connection
  };
  const std::string longName(260, 'x');
  const Case cases[] = {
      {"well formed", Frame(7, 0xC0DE, good), 1},
      {"other message number", Frame(7, 0x1234, good), 0},
      {"unknown block", Frame(7, 0xC0DE, "FrNoSuchBlock-" + pid), 0},
      {"block too small", Frame(7, 0xC0DE, small), 0},
      {"name of 259 characters (no such block)", Frame(7, 0xC0DE, std::string(259, 'y')), 0},
      {"frame length 0", Frame(7, 0xC0DE, good, 0), std::nullopt},
      {"frame length too big", Frame(7, 0xC0DE, good, 0xFFFFFFF0), std::nullopt},
      {"name length 0", Frame(7, 0xC0DE, "", 18, 0), std::nullopt},
      {"name length 260", Frame(7, 0xC0DE, longName), std::nullopt},
      {"name length disagrees with frame", Frame(7, 0xC0DE, good, {}, 3), std::nullopt},
      {"slash in name", Frame(7, 0xC0DE, "Fr/Block"), std::nullopt},
      {"blank in name", Frame(7, 0xC0DE, "Fr Block"), std::nullopt},
      {"control byte in name", Frame(7, 0xC0DE, std::string("Fr\x01", 3)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(dir.Path());
    ASSERT_TRUE(connection.connected);
    connection.Send(c.frame);
    const auto reply = connection.Receive();
    ASSERT_EQ(reply.has_value(), c.reply.has_value());
    if (!reply) continue;
    EXPECT_EQ(reply->first, 7U);
    EXPECT_EQ(reply->second, *c.reply);
    // A frame that was understood leaves the connection usable.
    connection.Send(Frame(8, 0xC0DE, good));
    const auto next = connection.Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->first, 8U);
    EXPECT_EQ(next->second, 1U);
    EXPECT_EQ(block.Answer(), 0x19980005U);
  }
}

// Runs only when started by TwoClientProcessesGetTheirOwnBlocks.
TEST(TwoProcessChild, ExchangesThroughItsOwnBlock) {
  const char* dir = std::getenv("FR_SIMLINK_CHILD_DIR");
  const char* slotText = std::getenv("FR_SIMLINK_CHILD_SLOT");
  if (dir == nullptr || slotText == nullptr) GTEST_SKIP() << "started by the two-process test";
  const uint32_t slot = static_cast<uint32_t>(std::atoi(slotText));
  PosixTransport transport(dir);
  FsuipcClient client(transport);
  uint32_t result = 99;
  ASSERT_TRUE(client.FSUIPC_Open(0, &result)) << result;
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t mine = (slot << 24) | i;
    uint32_t back = 0;
    ASSERT_TRUE(client.FSUIPC_Write(0x5000 + 8 * slot, 4, &mine, &result));
    ASSERT_TRUE(client.FSUIPC_Read(0x5000 + 8 * slot, 4, &back, &result));
    ASSERT_TRUE(client.FSUIPC_Process(&result)) << result;
    ASSERT_EQ(back, mine);
  }
}

TEST_F(PosixLinkTest, TwoClientProcessesGetTheirOwnBlocks) {
  pid_t children[2] = {};
  for (int slot = 0; slot < 2; ++slot) {
    const std::string dirVar = "FR_SIMLINK_CHILD_DIR=" + dir.Path();
    const std::string slotVar = "FR_SIMLINK_CHILD_SLOT=" + std::to_string(slot);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(dirVar.c_str()));
    env.push_back(const_cast<char*>(slotVar.c_str()));
    env.push_back(nullptr);
    char filter[] = "--gtest_filter=TwoProcessChild.ExchangesThroughItsOwnBlock";
    char program[] = "/proc/self/exe";
    char* argv[] = {program, filter, nullptr};
    ASSERT_EQ(::posix_spawn(&children[slot], "/proc/self/exe", nullptr, nullptr, argv, env.data()),
              0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
    // The child released its block.
    const std::string name = BlockName(static_cast<uint32_t>(child), 1);
    EXPECT_FALSE(SharedObjectExists(name));
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 2U);
  EXPECT_EQ(module.LibVersionWrites(), 2U);
  EXPECT_EQ(module.Exchanges(), 2U * 301U);
}

}  // namespace
}  // namespace fr::simlink::test
