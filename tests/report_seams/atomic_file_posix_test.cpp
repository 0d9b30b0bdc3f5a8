// The POSIX atomic write failing half-way over an existing file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "report/atomic_file.h"
#include "seam_test_support.h"

namespace fr::report {
namespace {

TEST(AtomicWritePosix, AWriteCutOffHalfWayLeavesTheOldFile) {
  const testing::TempFolder tmp;
  const std::string path = (tmp.path() / "20240105090703.rpt").string();
  testing::WriteFile(path, "the old report");

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Files may not grow past 4 KiB: the write stops part-way (EFBIG, with
    // SIGXFSZ ignored).
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(100);
    const WriteResult r = WriteFileAtomically(path, std::string(65536, 'n'));
    _exit(r.ok() ? 101 : static_cast<int>(r.code));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(WriteError::Write));
  EXPECT_EQ(testing::ReadFile(path), "the old report");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace fr::report
