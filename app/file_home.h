// Where the program keeps "setting.ini" and its default "reports" folder.
//
// The working folder, as always, when it can hold them. When it cannot (it
// is not writable, or on Windows it lies inside the user's temporary
// folder, where Explorer runs a program opened inside a zip and which
// Windows cleans), the per-user data folder instead:
// %LOCALAPPDATA%\Ventora Duzorav on Windows, $XDG_DATA_HOME/Ventora Duzorav
// (or ~/.local/share/Ventora Duzorav) elsewhere. A writable working folder
// anywhere else, /tmp included, is used as it is.
//
// Plain C++; the facts come from the platform's host services.
#pragma once

#include <filesystem>
#include <optional>

namespace fr::app {

class HostServices;

struct FileHome {
  std::filesystem::path folder;  // holds setting.ini and the default reports folder
  bool perUser = false;          // the working folder could not: told to the pilot
  friend bool operator==(const FileHome&, const FileHome&) = default;
};

struct FileHomeFacts {
  std::filesystem::path working;
  bool workingWritable = true;
  // The user's temporary folder (Windows only; none elsewhere).
  std::optional<std::filesystem::path> temporary;
  // The per-user data folder; none when it cannot be named.
  std::optional<std::filesystem::path> perUser;
};

// The decision: the working folder unless it cannot hold the files and a
// per-user folder is named. Never touches the disk.
[[nodiscard]] FileHome ChooseFileHome(const FileHomeFacts& facts);

// True when inner is outer or lies inside it (lexically, after making both
// absolute; without regard to case on Windows).
[[nodiscard]] bool IsInsideFolder(const std::filesystem::path& inner,
                                  const std::filesystem::path& outer);

// Gathers the facts through host for working, decides, and creates the
// per-user folder when it is chosen.
[[nodiscard]] FileHome ResolveFileHome(HostServices& host, const std::filesystem::path& working);

}  // namespace fr::app
