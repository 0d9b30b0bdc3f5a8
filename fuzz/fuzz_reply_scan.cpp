// The IPC client's scan of the module's reply: whatever bytes the module
// leaves in the 32768-byte shared block, the client reads and writes nothing
// outside the block or outside a destination, copies into a destination only
// the bytes of its own record when the chain of records up to it matches the
// queue, and stays usable for the next exchange.
//
// Input: one mode byte, one record-count byte, three bytes per record
// (kind, size, module offset), then the reply bytes. Mode bit 0 set: the
// emulated module answers first and the reply bytes are XORed over its
// answer (an input of zeros then leaves a correct reply); clear: the reply
// bytes replace the start of the block. Each block and each destination is
// an exact-size heap allocation, so AddressSanitizer sees any stray access;
// destinations also sit between guard allocations that are checked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "modserver/module.h"
#include "simlink/fsuipc_client.h"

namespace {

using fr::simlink::Handle;
using fr::simlink::kSharedMemorySize;

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A transport with one window and one mapping. Exchanges are answered by
// the emulated module; while `inject` is set the fuzz bytes are then laid
// over the block (and the block as the client will see it is kept).
class FuzzTransport final : public fr::simlink::Transport {
 public:
  explicit FuzzTransport(fr::modserver::Module& module) : m_module(module) {}

  Handle FindModuleWindow(const char*) override { return 1; }
  void ReleaseModuleWindow(Handle) override {}
  uint32_t RegisterMessage(const char*) override { return 0xC0DE; }
  uint32_t ProcessId() override { return 0x1234; }
  uint16_t AddAtom(const char*) override { return 0xC001; }
  void DeleteAtom(uint16_t) override {}
  Handle CreateMapping(const char*, uint32_t size, bool* alreadyExisted) override {
    *alreadyExisted = false;
    FUZZ_CHECK(size == kSharedMemorySize);
    return 7;
  }
  void* MapView(Handle mapping, uint32_t size) override {
    FUZZ_CHECK(mapping == 7 && size == kSharedMemorySize && !m_block);
    m_block = std::make_unique<uint8_t[]>(kSharedMemorySize);
    return m_block.get();
  }
  void UnmapView(void* view) override {
    FUZZ_CHECK(view == m_block.get());
    m_block.reset();
  }
  void CloseMapping(Handle) override {}
  bool SendTimeout(Handle, uint32_t, uintptr_t, intptr_t, uint32_t, uintptr_t* reply) override {
    FUZZ_CHECK(m_block != nullptr);
    m_module.Answer(m_block.get(), kSharedMemorySize);
    if (inject != nullptr) {
      const size_t n = injectSize < kSharedMemorySize ? injectSize : kSharedMemorySize;
      for (size_t i = 0; i < n; ++i) {
        m_block[i] = xorOver ? static_cast<uint8_t>(m_block[i] ^ inject[i]) : inject[i];
      }
      seen.assign(m_block.get(), m_block.get() + kSharedMemorySize);
    }
    *reply = 1;
    return true;
  }
  uint32_t LastError() override { return 0; }
  void Pause(uint32_t) override {}

  const uint8_t* inject = nullptr;
  size_t injectSize = 0;
  bool xorOver = false;
  std::vector<uint8_t> seen;  // the block as the module left it

 private:
  fr::modserver::Module& m_module;
  std::unique_ptr<uint8_t[]> m_block;
};

struct Record {
  bool read = true;
  bool hasDestination = true;
  uint32_t size = 0;
  uint32_t offset = 0;
  std::unique_ptr<uint8_t[]> before;  // guard allocation
  std::unique_ptr<uint8_t[]> destination;
  std::unique_ptr<uint8_t[]> after;  // guard allocation
  std::vector<uint8_t> source;       // the bytes written, or the fill before the exchange
};

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xCC;
constexpr uint8_t kFillByte = 0xA5;

// Independent walk of the reply: where the data of each queued record lies
// in the block when the chain of records up to it matches the queue (id,
// size, and for reads the destination field), or -1 from the first
// mismatch on. The client may copy back exactly those reads.
std::vector<long> Matched(const std::vector<uint8_t>& block, const std::vector<Record>& records,
                          const std::vector<uint32_t>& tags) {
  std::vector<long> at(records.size(), -1);
  size_t cursor = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t header = records[i].read ? 16 : 12;
    if (cursor + header > block.size()) break;
    if (Load32(&block[cursor]) != (records[i].read ? 1U : 2U)) break;
    if (Load32(&block[cursor + 8]) != records[i].size) break;
    if (cursor + header + records[i].size > block.size()) break;
    if (records[i].read && Load32(&block[cursor + 12]) != tags[i]) break;
    at[i] = static_cast<long>(cursor + header);
    cursor += header + records[i].size;
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool xorOver = (data[0] & 1) != 0;
  const size_t count = 1 + data[1] % 48;
  size_t at = 2;

  fr::modserver::Module module;
  for (uint32_t offset = 0; offset < 0x10000; offset += 0x100) {
    // A recognisable area, apart from the handshake offsets.
    if (offset == 0x3300 || offset == 0x6F00) continue;
    uint8_t page[0x100];
    for (uint32_t i = 0; i < sizeof page; ++i) page[i] = static_cast<uint8_t>(offset >> 8 ^ i);
    module.Poke(offset, page, sizeof page);
  }
  FuzzTransport transport(module);
  fr::simlink::FsuipcClient client(transport);
  uint32_t code = 0;
  FUZZ_CHECK(client.FSUIPC_Open(0, &code));

  std::vector<Record> records;
  std::vector<uint32_t> tags;
  for (size_t i = 0; i < count && at + 3 <= size; ++i, at += 3) {
    Record r;
    r.read = (data[at] & 1) == 0;
    r.hasDestination = (data[at] & 2) == 0;
    // Sizes up to 1020 bytes: 48 of them overrun the request limit, which
    // the client must refuse.
    r.size = static_cast<uint32_t>(data[at + 1]) * 4 + ((data[at] >> 2) & 3);
    r.offset = static_cast<uint32_t>(data[at + 2]) << 8 | (data[at] & 0xF0);
    r.before = std::make_unique<uint8_t[]>(kGuard);
    r.after = std::make_unique<uint8_t[]>(kGuard);
    std::memset(r.before.get(), kGuardByte, kGuard);
    std::memset(r.after.get(), kGuardByte, kGuard);
    r.destination = std::make_unique<uint8_t[]>(r.size);
    r.source.assign(r.size, kFillByte);
    for (uint32_t k = 0; k < r.size; ++k) r.source[k] = static_cast<uint8_t>(kFillByte + k);
    if (r.size != 0) std::memcpy(r.destination.get(), r.source.data(), r.size);
    void* destination = r.hasDestination ? r.destination.get() : nullptr;
    const bool queued = r.read ? client.FSUIPC_Read(r.offset, r.size, destination, &code)
                               : client.FSUIPC_Write(r.offset, r.size, r.source.data(), &code);
    if (!queued) {
      FUZZ_CHECK(code == fr::simlink::result::kTooBig);
      break;
    }
    // The client numbers its reads from 1 in queue order (0: no destination).
    tags.push_back(r.read && r.hasDestination ? static_cast<uint32_t>(records.size() + 1) : 0);
    records.push_back(std::move(r));
  }
  if (records.empty()) return 0;

  transport.inject = data + at;
  transport.injectSize = size - at;
  transport.xorOver = xorOver;
  FUZZ_CHECK(client.FSUIPC_Process(&code));
  FUZZ_CHECK(code == fr::simlink::result::kOk);
  transport.inject = nullptr;

  const std::vector<long> matched = Matched(transport.seen, records, tags);
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    for (size_t k = 0; k < kGuard; ++k) {
      FUZZ_CHECK(r.before[k] == kGuardByte);
      FUZZ_CHECK(r.after[k] == kGuardByte);
    }
    if (r.size == 0) continue;
    const uint8_t* got = r.destination.get();
    if (r.read && r.hasDestination && matched[i] >= 0) {
      FUZZ_CHECK(std::memcmp(got, &transport.seen[static_cast<size_t>(matched[i])], r.size) == 0);
    } else {
      FUZZ_CHECK(std::memcmp(got, r.source.data(), r.size) == 0);
    }
  }

  // The link still works: one clean read (the writes above may have
  // changed the area, so the module says what it holds).
  uint32_t value = 0;
  FUZZ_CHECK(client.FSUIPC_Read(0x1230, 4, &value, &code));
  FUZZ_CHECK(client.FSUIPC_Process(&code));
  FUZZ_CHECK(value == module.Get<uint32_t>(0x1230));
  client.FSUIPC_Close();
  return 0;
}
