// Helpers shared by the report seam tests, on Linux and on Windows (Wine).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fr::report::testing {

inline std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A UTF-8 path as the standard library wants it on every platform (a plain
// std::string would be read in the ANSI code page on Windows).
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh, empty folder below the system's temporary folder; removed with its
// content on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline TempFolder::TempFolder() {
  static int serial = 0;
  const auto base = std::filesystem::temp_directory_path();
  const std::string stamp =
      std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count());
  for (;;) {
    path_ = base / ("report_seams." + stamp + "." + std::to_string(serial++));
    if (std::filesystem::create_directory(path_)) break;
  }
}

}  // namespace fr::report::testing
