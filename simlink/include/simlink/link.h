// The five operations of the simulator link as the recorder sees them.
// The IPC client (fsuipc_client.h) implements this interface over a real
// transport; tests may implement it over a fake offset area.
//
// Thread: a link serves one thread, the recording loop's worker. Only
// FS_Version() may be read from another thread.
#pragma once

#include <cstdint>

namespace fr::simlink {

class Link {
 public:
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  virtual ~Link() = default;

  // Opens the link and checks the module's version. requestedSim 0 accepts
  // any simulator. True on success; *result gets the result code (0-15).
  virtual bool FSUIPC_Open(uint32_t requestedSim, uint32_t* result) = 0;
  // Queues a read of size bytes at offset; destination receives them only
  // when FSUIPC_Process succeeds. destination must stay valid until then.
  virtual bool FSUIPC_Read(uint32_t offset, uint32_t size, void* destination, uint32_t* result) = 0;
  // Queues a write; the source bytes are copied at once.
  virtual bool FSUIPC_Write(uint32_t offset, uint32_t size, const void* source,
                            uint32_t* result) = 0;
  // Sends everything queued in one exchange and copies the reads back.
  virtual bool FSUIPC_Process(uint32_t* result) = 0;
  // Releases the link; safe at any time.
  virtual void FSUIPC_Close() = 0;

  // FSUIPC_FS_Version: after a successful open, the simulator code.
  // Safe to read from any thread.
  [[nodiscard]] virtual uint32_t FS_Version() const = 0;
  // XPUIPC_Version: the X-Plane module's version word.
  [[nodiscard]] virtual uint32_t XPUIPC_Version() const = 0;
};

}  // namespace fr::simlink
