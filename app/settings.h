// The settings file "setting.ini": the report folder and the interface
// language, kept in section "SETTING" under the keys "Path" and "Language".
//
// The file is read and written in the private-profile (INI) layout that
// Windows' GetPrivateProfileStringA / WritePrivateProfileStringA use, so the
// same file can move between machines:
//   - values are stored raw (no quoting added, backslashes kept);
//   - section and key names match without regard to case;
//   - blanks around a name or value are ignored when reading, and a value
//     wholly enclosed in one pair of single or double quotes loses them;
//   - writing one key keeps every other line of the file as it was.
// Values and paths are UTF-8 text. Outside Windows the file is read and
// written by ReadProfileString / WriteProfileString below; on Windows by the
// system's GetPrivateProfileStringW / WritePrivateProfileStringW, which keep
// the file in the same layout (ProfileFile, one implementation per platform).
//
// Plain C++ (no Qt). Not thread-safe: the window thread is the only user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace fr::app {

// Reading examines at most this many bytes of the file; writing refuses a
// file larger than this rather than rewrite it partly.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// GetPrivateProfileString: the value of key in section of file, or
// defaultValue when the file, the section or the key is missing (or the
// file cannot be read). bufferSize works like the Windows buffer: at most
// bufferSize - 1 bytes are returned (never splitting a UTF-8 sequence
// outside Windows). A value stops at a NUL byte.
[[nodiscard]] std::string ReadProfileString(const std::filesystem::path& file,
                                            std::string_view section, std::string_view key,
                                            std::string_view defaultValue, std::size_t bufferSize);

// WritePrivateProfileString: sets key in section to value, creating the file
// and the section as needed and keeping every other line. The file is
// replaced atomically (temporary file in the same folder, then rename).
// False when the value cannot be stored on one line (CR, LF or NUL in it),
// the existing file is too large or unreadable, or any file operation fails;
// the file is then left as it was.
[[nodiscard]] bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                                      std::string_view key, std::string_view value);

// How a settings file's text is stored. Notepad saves UTF-8, with or
// without a byte order mark; Windows' own writer uses UTF-16 (with its
// mark) or the ANSI code page.
enum class ProfileEncoding {
  kUtf16,  // starts with the UTF-16 LE byte order mark FF FE
  kUtf8,   // the UTF-8 mark EF BB BF, or valid UTF-8 (plain ASCII included)
  kAnsi,   // anything else: 8-bit text in the system's code page
};
[[nodiscard]] ProfileEncoding DetectProfileEncoding(std::string_view content);

// The UTF-8 byte order mark; the portable reader skips it and the writer
// keeps it.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// One private-profile (INI) file, read and written key by key.
class ProfileFile {
 public:
  virtual ~ProfileFile() = default;
  // True when a regular file exists at the path.
  [[nodiscard]] virtual bool Exists() const = 0;
  // As ReadProfileString: defaultValue when the file, section or key is
  // missing; at most bufferSize - 1 characters.
  [[nodiscard]] virtual std::string Read(std::string_view section, std::string_view key,
                                         std::string_view defaultValue,
                                         std::size_t bufferSize) const = 0;
  // As WriteProfileString: creates the file and section as needed.
  virtual bool Write(std::string_view section, std::string_view key, std::string_view value) = 0;
};

// The platform's implementation for the file at path (profile_file_posix.cpp
// or profile_file_win32.cpp, chosen by the build).
[[nodiscard]] std::unique_ptr<ProfileFile> OpenProfileFile(const std::filesystem::path& file);

// UTF-8 text of a path and back, on every platform.
[[nodiscard]] std::string PathText(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path PathFromText(std::string_view utf8);

// The settings as the window needs them at start.
struct LoadedSettings {
  std::string folder;    // report folder text
  bool english = false;  // true only for a stored "english" (exact case)
};

// The two settings of one working directory.
class Settings {
 public:
  static constexpr std::string_view kFileName = "setting.ini";
  static constexpr std::string_view kSection = "SETTING";
  static constexpr std::size_t kPathBufferSize = 260;     // at most 259 taken
  static constexpr std::size_t kLanguageBufferSize = 12;  // at most 11 taken

  explicit Settings(std::filesystem::path workingDirectory);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  [[nodiscard]] const std::filesystem::path& File() const { return file_; }

  // The working directory followed by "reports" and the platform's
  // separator ("/" on Linux, "\" on Windows), as text.
  [[nodiscard]] std::string DefaultFolder() const;

  // Reads the file once: without a file, the default folder and French;
  // otherwise "Path" (unless it is exactly "null") and "Language".
  // Creates nothing.
  [[nodiscard]] LoadedSettings Load() const;

  // Failures are returned but meant to be ignored by the caller: the choice
  // still applies to the running program.
  bool SaveLanguage(bool english) const;
  bool SavePath(std::string_view folder) const;

 private:
  std::filesystem::path directory_;
  std::filesystem::path file_;
  std::unique_ptr<ProfileFile> profile_;
};

}  // namespace fr::app
