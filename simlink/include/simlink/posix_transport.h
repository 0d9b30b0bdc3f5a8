// The simulator link's transport on Linux and macOS (docs/transport.md):
// the module's "window" is a Unix-domain stream socket in the runtime
// directory, the message is a request frame on it, the shared block is a
// POSIX shared-memory object and the atom is a number of our own that stands
// for the block's name.
//
// The client's view of the block is a private copy: each exchange writes the
// part in use into the object with pwrite before the request and reads it
// back with pread after the reply. The object is never mapped here, so a module that
// shrinks it, or a full /dev/shm, can fail an exchange but never fault this
// process.
//
// Thread: one thread, the one that owns the client above it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "simlink/runtime_folder.h"
#include "simlink/transport.h"

namespace fr::simlink {

// The message number every exchange uses on this transport.
inline constexpr uint32_t kPosixMessageNumber = 0xC0DE;
// Bounds of the name carried in a request frame.
inline constexpr uint32_t kMaxNameLength = 259;

// The runtime directory both sides use: $XDG_RUNTIME_DIR/fsuipc when that
// variable holds an absolute path, otherwise /tmp/fsuipc-<uid>.
[[nodiscard]] std::string DefaultRuntimeDirectory();

// Creates the directory (mode 0700) when it is missing, then checks it: a
// real directory (not a link), owned by our effective uid, no permission for
// group or others. kNone when it can be used.
[[nodiscard]] FolderRefusal CheckRuntimeDirectory(const std::string& dir);

// The same check; false when the directory cannot be used, *error then says
// why in English.
[[nodiscard]] bool PrepareRuntimeDirectory(const std::string& dir, std::string* error);

// Unlinks the shared blocks left by processes of this user that no longer
// exist (killed, or ended before they could unlink them): objects named
// "FsasmLib:IPC:<pid>:<attempt>" (upper-case hexadecimal without leading
// zeros), owned by our effective uid, whose pid names no process. Lists
// /dev/shm, so only where the system keeps its shared objects there
// (Linux); elsewhere nothing is removed. Returns how many were removed.
size_t RemoveStaleBlocks();

// True when every byte of name may appear in a block name: printable ASCII
// without blank or '/', length 1 to 259.
[[nodiscard]] bool IsValidBlockName(const char* name, size_t length);

class PosixTransport final : public Transport {
 public:
  // runtimeDir empty: DefaultRuntimeDirectory(). Tests pass their own.
  // Removes the blocks dead processes left behind (RemoveStaleBlocks).
  explicit PosixTransport(std::string runtimeDir = {});
  // Closes every connection, drops every view and unlinks every block this
  // transport created and still holds.
  ~PosixTransport() override;

  Handle FindModuleWindow(const char* className) override;
  void ReleaseModuleWindow(Handle window) override;
  uint32_t RegisterMessage(const char* name) override;
  uint32_t ProcessId() override;
  uint16_t AddAtom(const char* name) override;
  void DeleteAtom(uint16_t atom) override;
  Handle CreateMapping(const char* name, uint32_t size, bool* alreadyExisted) override;
  void* MapView(Handle mapping, uint32_t size) override;
  void UnmapView(void* view) override;
  void CloseMapping(Handle mapping) override;
  void SetBytesInUse(void* view, uint32_t bytes) override;
  bool SendTimeout(Handle window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                   uint32_t timeoutMs, uintptr_t* reply) override;
  uint32_t LastError() override { return m_lastError; }
  void Pause(uint32_t ms) override;

  [[nodiscard]] const std::string& RuntimeDirectory() const { return m_dir; }

 private:
  struct Connection;
  struct SharedObject;

  SharedObject* ObjectNamed(const std::string& name);

  std::string m_dir;
  Handle m_nextHandle = 1;
  uint16_t m_nextAtom = 0xC000;
  uint32_t m_lastError = 0;
  std::map<Handle, std::unique_ptr<Connection>> m_connections;
  std::map<Handle, std::unique_ptr<SharedObject>> m_objects;
  std::map<void*, Handle> m_views;  // a view's address -> its object
  std::map<uint16_t, std::string> m_atoms;
};

}  // namespace fr::simlink
