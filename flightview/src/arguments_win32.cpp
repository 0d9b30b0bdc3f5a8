#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <memory>

#include "flightview/arguments.h"
#include "report/wide_text.h"

namespace fr::flightview {

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
  int count = 0;
  struct LocalFreeDeleter {
    void operator()(LPWSTR* p) const { LocalFree(p); }
  };
  const std::unique_ptr<LPWSTR, LocalFreeDeleter> wide(
      CommandLineToArgvW(GetCommandLineW(), &count));
  if (!wide || count != argc) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(report::NarrowUtf16(wide.get()[i]));
  return arguments;
}

}  // namespace fr::flightview
