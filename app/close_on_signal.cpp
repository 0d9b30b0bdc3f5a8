#include "close_on_signal.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace fr::app {

#ifndef _WIN32
namespace {

// The pipe the handler writes into: [0] read by the notifier, [1] written
// by the handler. Plain ints, read by the handler without locks.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;
struct sigaction previousTerm;
struct sigaction previousInt;

extern "C" void OnCloseSignal(int) {
  const int savedErrno = errno;
  const int fd = writeEnd;
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a pending close; the byte is not needed.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

CloseWindowOnSignal::CloseWindowOnSignal(QWidget* window) : window_(window) {
  int fds[2];
  if (writeEnd >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd = fds[0];
  writeEnd = fds[1];
  notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &CloseWindowOnSignal::OnSignal);

  struct sigaction action {};
  action.sa_handler = OnCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  ::sigaction(SIGTERM, &action, &previousTerm);
  ::sigaction(SIGINT, &action, &previousInt);
}

CloseWindowOnSignal::~CloseWindowOnSignal() {
  if (notifier_ == nullptr) return;
  ::sigaction(SIGTERM, &previousTerm, nullptr);
  ::sigaction(SIGINT, &previousInt, nullptr);
  const int fd = writeEnd;
  writeEnd = -1;
  delete notifier_;
  notifier_ = nullptr;
  ::close(fd);
  ::close(readEnd);
  readEnd = -1;
}

void CloseWindowOnSignal::OnSignal() {
  char bytes[16];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {
  }
  if (window_) window_->close();
}

#else

CloseWindowOnSignal::CloseWindowOnSignal(QWidget* window) : window_(window) {}
CloseWindowOnSignal::~CloseWindowOnSignal() = default;
void CloseWindowOnSignal::OnSignal() {}

#endif

}  // namespace fr::app
