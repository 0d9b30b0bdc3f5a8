// Runs a piece of a test in a forked child process, so that a fault that
// kills a process (SIGBUS) or a call that never returns fails the test
// instead of ending or hanging the whole suite.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace fr::simlink::test {

struct ChildOutcome {
  pid_t pid = -1;
  bool timedOut = false;
  int signal = 0;     // the signal that ended it, 0 when it exited
  int exitCode = -1;  // when it exited
  std::string message;

  // "" when the body passed; otherwise what went wrong, for the test output.
  [[nodiscard]] std::string Failure() const {
    if (timedOut) return "still running at the time limit (killed): " + message;
    if (signal != 0) {
      return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")" +
             (message.empty() ? "" : ": " + message);
    }
    if (exitCode != 0) return message.empty() ? "exit " + std::to_string(exitCode) : message;
    return "";
  }
};

// The child exits with this code when the body cannot run on this machine.
inline constexpr int kChildSkipped = 77;

// body returns "" when all its checks held, otherwise a description of what
// failed; it may also end the process with kChildSkipped. Whatever body
// writes to `note` before it ends reaches the outcome's message, also when a
// signal ends it.
inline ChildOutcome RunInChild(const std::function<std::string(int note)>& body,
                               std::chrono::milliseconds limit) {
  ChildOutcome outcome;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    outcome.exitCode = -1;
    outcome.message = "pipe failed";
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const std::string failure = body(pipeFds[1]);
    if (!failure.empty()) (void)!::write(pipeFds[1], failure.data(), failure.size());
    std::fflush(nullptr);
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(pipeFds[1]);
  outcome.pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    ::usleep(10 * 1000);
  }
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    outcome.message.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  if (!outcome.timedOut) {
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  }
  return outcome;
}

// Writes a line to a child's note pipe.
inline void Note(int note, const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(note, line.data(), line.size());
}

}  // namespace fr::simlink::test
