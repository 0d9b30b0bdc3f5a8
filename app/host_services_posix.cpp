// Host services outside Windows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "presenter.h"
#include "simlink/unique_fd.h"

namespace fr::app {
namespace {

class PosixHostServices final : public HostServices {
 public:
  bool CreateFolder(const std::string& folder) override {
    std::error_code ec;
    std::filesystem::create_directories(PathFromText(folder), ec);
    return !ec;
  }
  // The loop reads the C locale's separator, which the toolkit set from the
  // environment (LC_NUMERIC, LC_ALL, LANG) at start.
  std::string DecimalSeparator() override { return {}; }

  bool CanWriteIn(const std::filesystem::path& folder) override {
    std::string probe = (folder / ".duzorav-write-XXXXXX").string();
    const simlink::UniqueFd file(::mkstemp(probe.data()));
    if (!file.Valid()) return false;
    ::unlink(probe.c_str());
    return true;
  }

  // $XDG_DATA_HOME when it is an absolute path (the XDG base directory
  // rules ignore a relative one), else ~/.local/share.
  std::optional<std::filesystem::path> PerUserFolder() override {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
      return std::filesystem::path(data) / "Ventora Duzorav";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
      return std::filesystem::path(home) / ".local" / "share" / "Ventora Duzorav";
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<HostServices> MakeHostServices() {
  return std::make_unique<PosixHostServices>();
}

}  // namespace fr::app
