// Closing the window when the session ends. A desktop session that ends
// sends SIGTERM to the programs it started, and Ctrl+C in a terminal sends
// SIGINT; Qt leaves both at their default, which kills the process on the
// spot. While a CloseWindowOnSignal lives, either signal closes the window
// instead, on the window thread, exactly as its close button does: the
// message loop ends, the worker is cancelled, a flight in progress is not
// written, and the program ends with exit status 0.
//
// The handler only writes one byte into a pipe (async-signal-safe); a
// QSocketNotifier on the other end closes the window. Each handler is reset
// to the default once it has run, so a second SIGTERM or SIGINT during the
// short shutdown ends the process at once. Windows sessions close the window
// through the window system instead; there this class does nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

namespace fr::app {

class CloseWindowOnSignal final : public QObject {
 public:
  // Installs the SIGTERM and SIGINT handlers; at most one instance at a time.
  explicit CloseWindowOnSignal(QWidget* window);
  // Puts the previous handlers back and closes the pipe.
  ~CloseWindowOnSignal() override;
  CloseWindowOnSignal(const CloseWindowOnSignal&) = delete;
  CloseWindowOnSignal& operator=(const CloseWindowOnSignal&) = delete;

  // False when the handlers could not be installed (no pipe).
  [[nodiscard]] bool Installed() const { return notifier_ != nullptr; }

 private:
  void OnSignal();

  QPointer<QWidget> window_;
  QSocketNotifier* notifier_ = nullptr;  // child of this
};

}  // namespace fr::app
