// Headless Chromium for the page tests: the first browser on PATH, and a
// page loaded from the disk with its DOM after the scripts ran and what the
// browser logged (console messages included).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fr::browser_harness {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The first browser found on PATH.
inline std::string Browser() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin";
  for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
      const std::size_t end = std::min(dirs.find(':', start), dirs.size());
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
      std::error_code ec;
      if (fs::exists(candidate, ec)) return candidate.string();
      start = end + 1;
    }
  }
  return {};
}

inline std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Loads the page in headless Chromium: the DOM after the page's script ran,
// and what the browser logged (console messages included).
inline bool Open(const std::string& browser, const fs::path& page, std::string* dom,
                 std::string* log, const std::string& fragment = "") {
  const fs::path work = page.parent_path();
  const fs::path domFile = work / (page.stem().string() + ".dom.html");
  const fs::path logFile = work / (page.stem().string() + ".log");
  // As root Chromium needs --no-sandbox; the profile folder is the test's.
  const std::string open =
      "timeout 120 " + Quoted(browser) +
      " --headless --no-sandbox --disable-gpu --no-first-run --no-default-browser-check"
      " --disable-extensions --disable-background-networking --window-size=1200,1600"
      " --enable-logging=stderr --v=0 --user-data-dir=" +
      Quoted((work / "profile").string()) + " --dump-dom " +
      Quoted("file://" + fs::absolute(page).string() + fragment) + " > " +
      Quoted(domFile.string()) + " 2> " + Quoted(logFile.string());
  const int status = std::system(open.c_str());
  *dom = ReadFile(domFile);
  *log = ReadFile(logFile);
  EXPECT_EQ(status, 0) << open << "\n" << *log;
  return status == 0;
}

}  // namespace fr::browser_harness
