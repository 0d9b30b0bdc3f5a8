#include "settings.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

namespace fr::app {
namespace {

bool IsBlank(char c) {
  // Ctrl-Z is blank too: old editors leave it at the end of text files.
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// One line of the file without its line end, classified.
struct ParsedLine {
  enum class Kind { kOther, kSection, kKey } kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed (quotes kept)
};

ParsedLine Parse(std::string_view line) {
  ParsedLine parsed;
  std::string_view text = Trim(line);
  if (text.empty()) return parsed;
  if (text.front() == '[') {
    text.remove_prefix(1);
    const std::size_t close = text.find(']');
    parsed.kind = ParsedLine::Kind::kSection;
    parsed.name = Trim(text.substr(0, close));
    return parsed;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = ParsedLine::Kind::kKey;
  parsed.name = Trim(text.substr(0, equals));
  parsed.value = Trim(text.substr(equals + 1));
  return parsed;
}

// A line with its own line end ("", "\n" or "\r\n"), so a rewrite keeps it.
struct RawLine {
  std::string text;
  std::string end;
};

std::vector<RawLine> SplitLines(const std::string& content) {
  std::vector<RawLine> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t newline = content.find('\n', start);
    if (newline == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    std::size_t stop = newline;
    std::string end = "\n";
    if (stop > start && content[stop - 1] == '\r') {
      --stop;
      end = "\r\n";
    }
    lines.push_back({content.substr(start, stop - start), end});
    start = newline + 1;
  }
  return lines;
}

enum class ReadOutcome { kMissing, kRead, kTooLarge, kFailed };

// Reads at most maxBytes of a regular file. kMissing when there is no
// regular file at the path (nothing, or a directory).
ReadOutcome ReadBounded(const std::filesystem::path& file, std::size_t maxBytes,
                        std::string* content) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    return std::filesystem::exists(status) ? ReadOutcome::kFailed : ReadOutcome::kMissing;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return ReadOutcome::kFailed;
  content->assign(maxBytes + 1, '\0');
  in.read(content->data(), static_cast<std::streamsize>(content->size()));
  if (in.bad()) return ReadOutcome::kFailed;
  content->resize(static_cast<std::size_t>(in.gcount()));
  if (content->size() > maxBytes) {
    content->resize(maxBytes);
    return ReadOutcome::kTooLarge;
  }
  return ReadOutcome::kRead;
}

std::string CutToBuffer(std::string_view value, std::size_t bufferSize) {
  value = value.substr(0, value.find('\0'));
  if (bufferSize == 0) return {};
  std::size_t n = std::min(value.size(), bufferSize - 1);
  // Never leave half a UTF-8 sequence at the end of a cut value.
  if (n < value.size()) {
    while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(value.substr(0, n));
}

bool FitsOnOneLine(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::filesystem::path TemporaryNameFor(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::filesystem::path temp = file;
  temp += ".tmp" + std::to_string(random()) + "-" + std::to_string(counter++);
  return temp;
}

bool ReplaceAtomically(const std::filesystem::path& file, const std::string& content) {
  const std::filesystem::path temp = TemporaryNameFor(file);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    out.close();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
  }
  return true;
}

bool StartsWithBom(std::string_view content) {
  return content.substr(0, kUtf8Bom.size()) == kUtf8Bom;
}

}  // namespace

ProfileEncoding DetectProfileEncoding(std::string_view content) {
  if (content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0xFF &&
      static_cast<unsigned char>(content[1]) == 0xFE) {
    return ProfileEncoding::kUtf16;
  }
  if (StartsWithBom(content)) return ProfileEncoding::kUtf8;
  // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
  std::size_t i = 0;
  while (i < content.size()) {
    const auto c = static_cast<unsigned char>(content[i]);
    std::size_t extra = 0;
    uint32_t min = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      return ProfileEncoding::kAnsi;
    }
    if (i + extra >= content.size()) return ProfileEncoding::kAnsi;  // cut short
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(content[i + k]);
      if ((next & 0xC0) != 0x80) return ProfileEncoding::kAnsi;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return ProfileEncoding::kAnsi;
    }
    i += extra + 1;
  }
  return ProfileEncoding::kUtf8;
}

std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultValue,
                              std::size_t bufferSize) {
  std::string content;
  const ReadOutcome outcome = ReadBounded(file, kMaxSettingsFileBytes, &content);
  if (outcome == ReadOutcome::kMissing || outcome == ReadOutcome::kFailed) {
    return CutToBuffer(defaultValue, bufferSize);
  }
  if (StartsWithBom(content)) content.erase(0, kUtf8Bom.size());
  // Only the first section of that name counts, and its first such key.
  bool seenSection = false;
  bool inSection = false;
  for (const RawLine& line : SplitLines(content)) {
    const ParsedLine parsed = Parse(line.text);
    if (parsed.kind == ParsedLine::Kind::kSection) {
      if (inSection) break;
      if (!seenSection && SameName(parsed.name, section)) seenSection = inSection = true;
    } else if (inSection && parsed.kind == ParsedLine::Kind::kKey && SameName(parsed.name, key)) {
      std::string_view value = parsed.value;
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      return CutToBuffer(value, bufferSize);
    }
  }
  return CutToBuffer(defaultValue, bufferSize);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
  if (!FitsOnOneLine(section) || !FitsOnOneLine(key) || !FitsOnOneLine(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      Trim(key).empty()) {
    return false;
  }
  std::string content;
  const ReadOutcome outcome = ReadBounded(file, kMaxSettingsFileBytes, &content);
  if (outcome == ReadOutcome::kTooLarge || outcome == ReadOutcome::kFailed) return false;
  // A file saved with the UTF-8 mark keeps it.
  const bool bom = StartsWithBom(content);
  if (bom) content.erase(0, kUtf8Bom.size());

  std::vector<RawLine> lines = SplitLines(content);
#ifdef _WIN32
  std::string eol = "\r\n";
#else
  std::string eol = "\n";
#endif
  if (content.find("\r\n") != std::string::npos) {
    eol = "\r\n";
  } else if (content.find('\n') != std::string::npos) {
    eol = "\n";
  }
  const std::string keyLine = std::string(key) + "=" + std::string(value);

  std::optional<std::size_t> sectionAt;
  std::optional<std::size_t> keyAt;
  std::size_t lastFilled = 0;  // last non-blank line of the section
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = Parse(lines[i].text);
    if (parsed.kind == ParsedLine::Kind::kSection) {
      if (sectionAt) break;
      if (SameName(parsed.name, section)) {
        sectionAt = i;
        lastFilled = i;
      }
    } else if (sectionAt) {
      if (parsed.kind == ParsedLine::Kind::kKey && SameName(parsed.name, key)) {
        keyAt = i;
        break;
      }
      if (!Trim(lines[i].text).empty()) lastFilled = i;
    }
  }

  if (keyAt) {
    lines[*keyAt].text = keyLine;
  } else if (sectionAt) {
    if (lines[lastFilled].end.empty()) lines[lastFilled].end = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastFilled) + 1,
                 RawLine{keyLine, eol});
  } else {
    if (!lines.empty()) {
      if (lines.back().end.empty()) lines.back().end = eol;
      if (!Trim(lines.back().text).empty()) lines.push_back({"", eol});
    }
    lines.push_back({"[" + std::string(section) + "]", eol});
    lines.push_back({keyLine, eol});
  }

  std::string rewritten;
  rewritten.reserve(content.size() + keyLine.size() + section.size() + 8);
  if (bom) rewritten += kUtf8Bom;
  for (const RawLine& line : lines) {
    rewritten += line.text;
    rewritten += line.end;
  }
  return ReplaceAtomically(file, rewritten);
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromText(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

Settings::Settings(std::filesystem::path workingDirectory)
    : directory_(std::move(workingDirectory)),
      file_(directory_ / std::string(kFileName)),
      profile_(OpenProfileFile(file_)) {}

std::string Settings::DefaultFolder() const {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  std::string folder = PathText(directory_);
  if (folder.empty() || folder.back() != kSeparator) folder += kSeparator;
  folder += "reports";
  folder += kSeparator;
  return folder;
}

LoadedSettings Settings::Load() const {
  LoadedSettings loaded;
  if (!profile_->Exists()) {
    loaded.folder = DefaultFolder();
    return loaded;
  }
  const std::string path = profile_->Read(kSection, "Path", "null", kPathBufferSize);
  const std::string language = profile_->Read(kSection, "Language", "null", kLanguageBufferSize);
  // An empty "Path=" would name no folder at all; it counts as unset.
  loaded.folder = (path == "null" || path.empty()) ? DefaultFolder() : path;
  loaded.english = language == "english";
  return loaded;
}

bool Settings::SaveLanguage(bool english) const {
  return profile_->Write(kSection, "Language", english ? "english" : "francais");
}

bool Settings::SavePath(std::string_view folder) const {
  return profile_->Write(kSection, "Path", folder);
}

}  // namespace fr::app
