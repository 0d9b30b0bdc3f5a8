#include "file_home.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "presenter.h"

namespace fr::app {
namespace {

std::filesystem::path Normal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::filesystem::path normal = absolute.lexically_normal();
  // "C:\a\" and "C:\a" name the same folder.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool SamePart(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  const std::wstring x = a.native();
  const std::wstring y = b.native();
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(),
                    [](wchar_t c, wchar_t d) { return std::towlower(c) == std::towlower(d); });
#else
  return a == b;
#endif
}

}  // namespace

bool IsInsideFolder(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::filesystem::path in = Normal(inner);
  const std::filesystem::path out = Normal(outer);
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty tail of "a/b/"
    if (i == in.end() || !SamePart(*i, *o)) return false;
  }
  return true;
}

FileHome ChooseFileHome(const FileHomeFacts& facts) {
  const bool inTemporary = facts.temporary && !facts.temporary->empty() &&
                           IsInsideFolder(facts.working, *facts.temporary);
  if ((facts.workingWritable && !inTemporary) || !facts.perUser || facts.perUser->empty()) {
    return {facts.working, false};
  }
  return {*facts.perUser, true};
}

FileHome ResolveFileHome(HostServices& host, const std::filesystem::path& working) {
  FileHomeFacts facts;
  facts.working = working;
  facts.workingWritable = host.CanWriteIn(working);
  facts.temporary = host.TemporaryFolder();
  facts.perUser = host.PerUserFolder();
  FileHome home = ChooseFileHome(facts);
  if (home.perUser && !host.CreateFolder(PathText(home.folder))) {
    // Nowhere better: the working folder, whose writes fail and are ignored.
    return {working, false};
  }
  return home;
}

}  // namespace fr::app
