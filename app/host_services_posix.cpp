// Host services outside Windows.
#include <system_error>

#include "presenter.h"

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
};

}  // namespace

std::unique_ptr<HostServices> MakeHostServices() {
  return std::make_unique<PosixHostServices>();
}

}  // namespace fr::app
