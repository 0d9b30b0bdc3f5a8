// The FSUIPC IPC client: queues read and write records in a shared block,
// sends one message per cycle that makes the simulator-side module answer
// them all, and copies the reads back. The protocol logic lives here once;
// the platform operations come from a Transport (POSIX, Win32, in-process).
//
// Thread: one thread (the recording loop's worker) calls every operation.
// FS_Version() may be read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simlink/link.h"
#include "simlink/transport.h"

namespace fr::simlink {

// Size of the shared block (the file mapping).
inline constexpr uint32_t kSharedMemorySize = 0x8000;
// Queued records plus the 4-byte terminator may not exceed this.
inline constexpr uint32_t kRequestBufferLimit = 0x7F00;
// Module window classes, looked up in this order.
inline constexpr const char* kClassUipcMain = "UIPCMAIN";
inline constexpr const char* kClassFs98Main = "FS98MAIN";
// The registered message name and the shared block's name pattern.
inline constexpr const char* kMessageName = "FsasmLib:IPC";
inline constexpr const char* kSharedMemoryNameFormat = "FsasmLib:IPC:%X:%X";
inline constexpr uint32_t kExchangeTimeoutMs = 2000;
inline constexpr int kExchangeAttempts = 9;
inline constexpr int kHandshakeAttempts = 5;
inline constexpr uint32_t kPauseMs = 100;
inline constexpr uint32_t kMinimumModuleVersion = 0x19980005;
inline constexpr uint32_t kValidityPattern = 0xFADE;
// Record ids and header sizes.
inline constexpr uint32_t kReadRecordId = 1;
inline constexpr uint32_t kWriteRecordId = 2;
inline constexpr uint32_t kReadHeaderSize = 16;
inline constexpr uint32_t kWriteHeaderSize = 12;
// Handshake offsets.
inline constexpr uint32_t kOffsetModuleVersion = 0x3304;
inline constexpr uint32_t kOffsetFsVersion = 0x3308;
inline constexpr uint32_t kOffsetLibVersion = 0x330A;
inline constexpr uint32_t kOffsetXpuipcVersion = 0x6F03;

// Result codes of the five operations; every operation with a result
// out-parameter sets one.
namespace result {
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kAlreadyOpen = 1;
inline constexpr uint32_t kNoModule = 2;
inline constexpr uint32_t kRegisterMessageFailed = 3;
inline constexpr uint32_t kAtomFailed = 4;
inline constexpr uint32_t kCreateMappingFailed = 5;  // also: the name already existed
inline constexpr uint32_t kMapViewFailed = 6;
inline constexpr uint32_t kVersionFailedUipcMain = 7;
inline constexpr uint32_t kWrongSimulator = 8;
inline constexpr uint32_t kNotOpen = 9;
inline constexpr uint32_t kNothingQueued = 10;
inline constexpr uint32_t kTimedOut = 11;
inline constexpr uint32_t kSendFailed = 12;
inline constexpr uint32_t kBadReply = 13;
inline constexpr uint32_t kVersionFailedFs98Main = 14;
inline constexpr uint32_t kTooBig = 15;
}  // namespace result

class FsuipcClient final : public Link {
 public:
  // The transport is not owned and must outlive the client.
  explicit FsuipcClient(Transport& transport);
  // Closes the link if it is still open.
  ~FsuipcClient() override;

  bool FSUIPC_Open(uint32_t requestedSim, uint32_t* result) override;
  bool FSUIPC_Read(uint32_t offset, uint32_t size, void* destination, uint32_t* result) override;
  bool FSUIPC_Write(uint32_t offset, uint32_t size, const void* source, uint32_t* result) override;
  bool FSUIPC_Process(uint32_t* result) override;
  void FSUIPC_Close() override;

  [[nodiscard]] uint32_t FS_Version() const override {
    return FSUIPC_FS_Version.load(std::memory_order_relaxed);
  }
  [[nodiscard]] uint32_t XPUIPC_Version() const override { return m_xpuipcVersion; }
  // FSUIPC_Version: the module's version read in the last handshake.
  [[nodiscard]] uint32_t ModuleVersion() const { return FSUIPC_Version; }
  // nTry: the number of the last open attempt that reached the naming step.
  [[nodiscard]] int32_t OpenAttempts() const { return nTry; }
  // True while the shared block is mapped.
  [[nodiscard]] bool IsOpen() const { return m_pView != nullptr; }

  static constexpr uint32_t FSUIPC_Lib_Version = 2002;

 private:
  // One queued record, in queue order; the reply scan checks the module's
  // records against these and copies at most `size` bytes to `destination`.
  struct Queued {
    uint32_t id;
    uint32_t size;
    uint32_t tag;  // the value put in the read record's destination field
    void* destination;
  };

  bool QueueRead(uint32_t offset, uint32_t size, void* destination, uint32_t* result);
  void ScanReply();
  void EmptyQueue();

  Transport& m_transport;
  Handle m_hWnd = 0;
  uint32_t m_msg = 0;
  uint16_t m_atom = 0;
  Handle m_hMap = 0;
  uint8_t* m_pView = nullptr;
  uint8_t* m_pNext = nullptr;
  int32_t nTry = 0;
  uint32_t FSUIPC_Version = 0;
  std::atomic<uint32_t> FSUIPC_FS_Version{0};
  uint32_t m_xpuipcVersion = 0;  // XPUIPC_Version (the accessor has the name)
  std::vector<Queued> m_queue;
  char m_name[260] = {};
};

}  // namespace fr::simlink
