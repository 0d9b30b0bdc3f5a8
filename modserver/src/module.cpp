#include "modserver/module.h"

#include <algorithm>
#include <cstring>

namespace fr::modserver {
namespace {

constexpr uint32_t kOffsetModuleVersion = 0x3304;
constexpr uint32_t kOffsetFsVersion = 0x3308;
constexpr uint32_t kOffsetLibVersion = 0x330A;
constexpr uint32_t kOffsetXpuipc = 0x6F03;
constexpr uint32_t kTooOldVersion = 0x19980004;

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes of [offset, offset+size) that lie inside the area.
uint32_t InArea(uint32_t offset, uint32_t size) {
  if (offset >= kAreaSize) return 0;
  return std::min<uint32_t>(size, kAreaSize - offset);
}

}  // namespace

Module::Module(Config config) {
  Configure(config);
}

void Module::Configure(const Config& config) {
  std::lock_guard lock(m_mutex);
  m_config = config;
  Store32(&m_area[kOffsetModuleVersion], config.moduleVersion);
  Store32(&m_area[kOffsetFsVersion], 0xFADE0000U | config.simCode);
  Store32(&m_area[kOffsetXpuipc], config.xplane ? kXpuipcVersionWord : 0);
}

Module::Config Module::GetConfig() const {
  std::lock_guard lock(m_mutex);
  return m_config;
}

bool Module::Serves(const char* className) const {
  std::lock_guard lock(m_mutex);
  if (m_faults.refuseConnections) return false;
  if (std::strcmp(className, "UIPCMAIN") == 0) {
    return m_config.serveUipcMain && !m_faults.fs98MainOnly;
  }
  if (std::strcmp(className, "FS98MAIN") == 0) return m_config.serveFs98Main;
  return false;
}

void Module::SetFaults(const Faults& faults) {
  std::lock_guard lock(m_mutex);
  m_faults = faults;
}

Module::Faults Module::GetFaults() const {
  std::lock_guard lock(m_mutex);
  return m_faults;
}

void Module::Poke(uint32_t offset, const void* data, uint32_t size) {
  std::lock_guard lock(m_mutex);
  const uint32_t n = InArea(offset, size);
  if (n != 0) std::memcpy(&m_area[offset], data, n);
}

void Module::PokeTogether(const std::function<void(const AreaWriter&)>& writes) {
  std::lock_guard lock(m_mutex);
  writes([this](uint32_t offset, const void* data, uint32_t size) {
    const uint32_t n = InArea(offset, size);
    if (n != 0) std::memcpy(&m_area[offset], data, n);
  });
}

void Module::Peek(uint32_t offset, void* out, uint32_t size) const {
  std::lock_guard lock(m_mutex);
  ReadArea(offset, static_cast<uint8_t*>(out), size);
}

void Module::ReadArea(uint32_t offset, uint8_t* out, uint32_t size) const {
  const uint32_t n = InArea(offset, size);
  if (n != 0) std::memcpy(out, &m_area[offset], n);
  if (n < size) std::memset(out + n, 0, size - n);
  if (m_faults.versionTooOld) {
    // Overlay the too-old version on whatever part of 0x3304-0x3307 is read.
    uint8_t old[4];
    Store32(old, kTooOldVersion);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint64_t at = kOffsetModuleVersion + i;
      if (at >= offset && at < static_cast<uint64_t>(offset) + n) out[at - offset] = old[i];
    }
  }
}

void Module::WriteFromClient(uint32_t offset, const uint8_t* data, uint32_t size) {
  const uint32_t n = InArea(offset, size);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = offset + i;
    // 0x3308-0x330B keep the validity pattern and the simulator code; what
    // a client writes at 0x330A is its library version, noted below.
    if (at >= kOffsetFsVersion && at < kOffsetFsVersion + 4) continue;
    m_area[at] = data[i];
  }
  if (offset <= kOffsetLibVersion &&
      static_cast<uint64_t>(offset) + size >= kOffsetLibVersion + 2) {
    ++m_libVersionWrites;
    const uint32_t at = kOffsetLibVersion - offset;
    m_lastLibVersion = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
  }
}

uint32_t Module::Answer(uint8_t* block, size_t blockSize) {
  std::lock_guard lock(m_mutex);
  ++m_exchanges;
  const size_t limit = std::min(blockSize, kBlockSize);
  size_t cursor = 0;
  int index = 0;
  uint32_t reply = m_faults.replyValue;
  while (true) {
    if (cursor + 4 > limit) {
      reply = 0;
      break;
    }
    const uint32_t id = Load32(block + cursor);
    if (id == 0) break;
    const uint32_t header = id == 1 ? 16 : id == 2 ? 12 : 0;
    if (header == 0 || cursor + header > limit) {
      reply = 0;
      break;
    }
    const uint32_t offset = Load32(block + cursor + 4);
    const uint32_t size = Load32(block + cursor + 8);
    if (static_cast<uint64_t>(cursor) + header + size > limit) {
      reply = 0;
      break;
    }
    uint8_t* data = block + cursor + header;
    if (id == 1) {
      ReadArea(offset, data, size);
    } else {
      WriteFromClient(offset, data, size);
    }
    if (index == m_faults.corruptIdOfRecord) Store32(block + cursor, 0x7F);
    if (index == m_faults.corruptSizeOfRecord) Store32(block + cursor + 8, m_faults.corruptSize);
    cursor += header + size;
    ++index;
  }
  return reply;
}

uint32_t Module::Exchanges() const {
  std::lock_guard lock(m_mutex);
  return m_exchanges;
}

uint32_t Module::LibVersionWrites() const {
  std::lock_guard lock(m_mutex);
  return m_libVersionWrites;
}

uint16_t Module::LastLibVersion() const {
  std::lock_guard lock(m_mutex);
  return m_lastLibVersion;
}

}  // namespace fr::modserver
