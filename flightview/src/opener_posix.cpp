#include "opener_posix.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace fr::flightview {

bool RunOpener(const char* program, const std::string& file, const std::string& hint,
               std::string* error) {
  std::string argument0 = program;
  std::string argument1 = file;
  char* argv[] = {argument0.data(), argument1.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (spawned != 0) {
    *error = std::string("cannot start ") + program + ": " + std::strerror(spawned);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = std::string(program) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = std::string(program) + " could not open " + file + hint;
    return false;
  }
  return true;
}

}  // namespace fr::flightview
