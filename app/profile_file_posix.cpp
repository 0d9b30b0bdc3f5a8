// The settings file outside Windows: the portable private-profile reader and
// writer of settings.cpp.
#include <system_error>

#include "settings.h"

namespace fr::app {
namespace {

class PortableProfileFile final : public ProfileFile {
 public:
  explicit PortableProfileFile(std::filesystem::path file) : file_(std::move(file)) {}
  bool Exists() const override {
    std::error_code ec;
    return std::filesystem::is_regular_file(file_, ec);
  }
  std::string Read(std::string_view section, std::string_view key, std::string_view defaultValue,
                   std::size_t bufferSize) const override {
    return ReadProfileString(file_, section, key, defaultValue, bufferSize);
  }
  bool Write(std::string_view section, std::string_view key, std::string_view value) override {
    return WriteProfileString(file_, section, key, value);
  }

 private:
  std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<ProfileFile> OpenProfileFile(const std::filesystem::path& file) {
  return std::make_unique<PortableProfileFile>(file);
}

}  // namespace fr::app
