#include "simlink/fsuipc_client.h"

#include <cstdio>
#include <cstring>

namespace fr::simlink {
namespace {

// The block holds little-endian 32-bit numbers at any byte position.
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void SetResult(uint32_t* result, uint32_t code) {
  if (result != nullptr) *result = code;
}

// The most records a request buffer can hold: bare read headers.
constexpr size_t kMaxRecords = kRequestBufferLimit / kReadHeaderSize;

}  // namespace

FsuipcClient::FsuipcClient(Transport& transport) : m_transport(transport) {
  // Reserved once so that queuing never allocates.
  m_queue.reserve(kMaxRecords);
}

FsuipcClient::~FsuipcClient() {
  FSUIPC_Close();
}

bool FsuipcClient::FSUIPC_Open(uint32_t requestedSim, uint32_t* result) {
  if (m_pView != nullptr) {
    SetResult(result, result::kAlreadyOpen);
    return false;
  }
  FSUIPC_FS_Version.store(0, std::memory_order_relaxed);
  FSUIPC_Version = 0;

  bool throughFs98Main = false;
  m_hWnd = m_transport.FindModuleWindow(kClassUipcMain);
  if (m_hWnd == 0) {
    m_hWnd = m_transport.FindModuleWindow(kClassFs98Main);
    throughFs98Main = true;
  }
  if (m_hWnd == 0) {
    SetResult(result, result::kNoModule);
    return false;
  }

  m_msg = m_transport.RegisterMessage(kMessageName);
  if (m_msg == 0) {
    // A window found through a transport that holds a connection for it is
    // let go here, so that a failed open leaves nothing behind.
    m_transport.ReleaseModuleWindow(m_hWnd);
    m_hWnd = 0;
    SetResult(result, result::kRegisterMessageFailed);
    return false;
  }

  ++nTry;
  std::snprintf(m_name, sizeof m_name, kSharedMemoryNameFormat, m_transport.ProcessId(),
                static_cast<uint32_t>(nTry));

  m_atom = m_transport.AddAtom(m_name);
  if (m_atom == 0) {
    FSUIPC_Close();
    SetResult(result, result::kAtomFailed);
    return false;
  }

  bool alreadyExisted = false;
  m_hMap = m_transport.CreateMapping(m_name, kSharedMemorySize, &alreadyExisted);
  if (m_hMap == 0 || alreadyExisted) {
    FSUIPC_Close();
    SetResult(result, result::kCreateMappingFailed);
    return false;
  }

  m_pView = static_cast<uint8_t*>(m_transport.MapView(m_hMap, kSharedMemorySize));
  if (m_pView == nullptr) {
    FSUIPC_Close();
    SetResult(result, result::kMapViewFailed);
    return false;
  }
  m_pNext = m_pView;
  m_queue.clear();

  // The handshake reads land in locals first: FSUIPC_FS_Version is atomic
  // and the reply scan copies bytes.
  uint32_t moduleVersion = 0;
  uint32_t fsVersion = 0;
  uint8_t xpuipc[8] = {};
  for (int attempt = 1;; ++attempt) {
    if (FSUIPC_Version != 0 && FSUIPC_FS_Version.load(std::memory_order_relaxed) != 0) break;
    std::memcpy(xpuipc, &m_xpuipcVersion, sizeof m_xpuipcVersion);
    uint32_t code = result::kOk;
    bool queued = QueueRead(kOffsetModuleVersion, 4, &moduleVersion, &code) &&
                  QueueRead(kOffsetXpuipcVersion, 8, xpuipc, &code) &&
                  QueueRead(kOffsetFsVersion, 4, &fsVersion, &code);
    if (queued && attempt < 2) {
      // The bytes D2 07: the low two bytes of the library version.
      const uint8_t libVersion[2] = {static_cast<uint8_t>(FSUIPC_Lib_Version & 0xFF),
                                     static_cast<uint8_t>((FSUIPC_Lib_Version >> 8) & 0xFF)};
      queued = FSUIPC_Write(kOffsetLibVersion, 2, libVersion, &code);
    }
    if (!queued) {
      FSUIPC_Close();
      SetResult(result, code);
      return false;
    }
    if (!FSUIPC_Process(&code)) {
      FSUIPC_Close();
      SetResult(result, code);
      return false;
    }
    FSUIPC_Version = moduleVersion;
    FSUIPC_FS_Version.store(fsVersion, std::memory_order_relaxed);
    std::memcpy(&m_xpuipcVersion, xpuipc, sizeof m_xpuipcVersion);
    m_transport.Pause(kPauseMs);
    if (attempt >= kHandshakeAttempts) break;
  }

  if (FSUIPC_Version < kMinimumModuleVersion ||
      (FSUIPC_FS_Version.load(std::memory_order_relaxed) >> 16) != kValidityPattern) {
    FSUIPC_Close();
    SetResult(result,
              throughFs98Main ? result::kVersionFailedFs98Main : result::kVersionFailedUipcMain);
    return false;
  }
  const uint32_t simCode = FSUIPC_FS_Version.load(std::memory_order_relaxed) & 0xFFFF;
  FSUIPC_FS_Version.store(simCode, std::memory_order_relaxed);
  if (requestedSim != 0 && requestedSim != simCode) {
    FSUIPC_Close();
    SetResult(result, result::kWrongSimulator);
    return false;
  }
  SetResult(result, result::kOk);
  return true;
}

bool FsuipcClient::FSUIPC_Read(uint32_t offset, uint32_t size, void* destination,
                               uint32_t* result) {
  return QueueRead(offset, size, destination, result);
}

bool FsuipcClient::QueueRead(uint32_t offset, uint32_t size, void* destination, uint32_t* result) {
  if (m_pView == nullptr) {
    SetResult(result, result::kNotOpen);
    return false;
  }
  const uint64_t used = static_cast<uint64_t>(m_pNext - m_pView);
  if (used + kReadHeaderSize + size + 4 > kRequestBufferLimit) {
    SetResult(result, result::kTooBig);
    return false;
  }
  // The destination field carries the record's place in the queue (plus one,
  // so that a missing destination stays 0); our addresses are wider.
  const uint32_t tag = destination != nullptr ? static_cast<uint32_t>(m_queue.size() + 1) : 0;
  Store32(m_pNext, kReadRecordId);
  Store32(m_pNext + 4, offset);
  Store32(m_pNext + 8, size);
  Store32(m_pNext + 12, tag);
  std::memset(m_pNext + kReadHeaderSize, 0, size);
  m_pNext += kReadHeaderSize + size;
  m_queue.push_back(Queued{kReadRecordId, size, tag, destination});
  SetResult(result, result::kOk);
  return true;
}

bool FsuipcClient::FSUIPC_Write(uint32_t offset, uint32_t size, const void* source,
                                uint32_t* result) {
  if (m_pView == nullptr) {
    SetResult(result, result::kNotOpen);
    return false;
  }
  const uint64_t used = static_cast<uint64_t>(m_pNext - m_pView);
  if (used + kWriteHeaderSize + size + 4 > kRequestBufferLimit) {
    SetResult(result, result::kTooBig);
    return false;
  }
  Store32(m_pNext, kWriteRecordId);
  Store32(m_pNext + 4, offset);
  Store32(m_pNext + 8, size);
  if (source != nullptr) {
    std::memcpy(m_pNext + kWriteHeaderSize, source, size);
  } else {
    std::memset(m_pNext + kWriteHeaderSize, 0, size);
  }
  m_pNext += kWriteHeaderSize + size;
  m_queue.push_back(Queued{kWriteRecordId, size, 0, nullptr});
  SetResult(result, result::kOk);
  return true;
}

bool FsuipcClient::FSUIPC_Process(uint32_t* result) {
  if (m_pView == nullptr) {
    SetResult(result, result::kNotOpen);
    return false;
  }
  if (m_pNext == m_pView) {
    SetResult(result, result::kNothingQueued);
    return false;
  }
  Store32(m_pNext, 0);
  m_transport.SetBytesInUse(m_pView, static_cast<uint32_t>(m_pNext - m_pView) + 4);
  m_pNext = m_pView;

  uintptr_t reply = 0;
  bool sent = false;
  for (int attempt = 0; attempt < kExchangeAttempts && !sent; ++attempt) {
    sent = m_transport.SendTimeout(m_hWnd, m_msg, m_atom, 0, kExchangeTimeoutMs, &reply);
    if (!sent) m_transport.Pause(kPauseMs);
  }
  if (!sent) {
    const uint32_t code = m_transport.LastError() == 0 ? result::kTimedOut : result::kSendFailed;
    EmptyQueue();
    SetResult(result, code);
    return false;
  }
  if (reply != 1) {
    EmptyQueue();
    SetResult(result, result::kBadReply);
    return false;
  }
  ScanReply();
  EmptyQueue();
  SetResult(result, result::kOk);
  return true;
}

// Walks the module's reply. Whatever the module left in the block, nothing is
// read or written outside the block or outside a destination: a record that
// would run past the block, or that differs from the one queued at its place
// (kind, size, destination field), ends the scan quietly, like a bad id.
void FsuipcClient::ScanReply() {
  size_t cursor = 0;
  size_t index = 0;
  while (cursor + 4 <= kSharedMemorySize) {
    const uint32_t id = Load32(m_pView + cursor);
    if (id == 0) return;
    if (id != kReadRecordId && id != kWriteRecordId) {
      Store32(m_pView + cursor, 0);
      return;
    }
    const uint32_t headerSize = id == kReadRecordId ? kReadHeaderSize : kWriteHeaderSize;
    if (cursor + headerSize > kSharedMemorySize || index >= m_queue.size()) return;
    const uint32_t size = Load32(m_pView + cursor + 8);
    if (static_cast<uint64_t>(cursor) + headerSize + size > kSharedMemorySize) return;
    const Queued& queued = m_queue[index];
    if (queued.id != id || queued.size != size) return;
    if (id == kReadRecordId) {
      const uint32_t tag = Load32(m_pView + cursor + 12);
      if (tag != queued.tag) return;
      if (queued.destination != nullptr && queued.size != 0) {
        std::memcpy(queued.destination, m_pView + cursor + kReadHeaderSize, queued.size);
      }
    }
    cursor += headerSize + size;
    ++index;
  }
}

void FsuipcClient::EmptyQueue() {
  m_pNext = m_pView;
  m_queue.clear();
}

void FsuipcClient::FSUIPC_Close() {
  if (m_hWnd != 0) m_transport.ReleaseModuleWindow(m_hWnd);
  m_hWnd = 0;
  m_msg = 0;
  if (m_atom != 0) {
    m_transport.DeleteAtom(m_atom);
    m_atom = 0;
  }
  if (m_pView != nullptr) {
    m_transport.UnmapView(m_pView);
    m_pView = nullptr;
  }
  if (m_hMap != 0) {
    m_transport.CloseMapping(m_hMap);
    m_hMap = 0;
  }
  // m_pNext is left as it is; it only matters while m_pView is set.
  m_queue.clear();
}

}  // namespace fr::simlink
