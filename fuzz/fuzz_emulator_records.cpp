// The emulator's answer to the records in a client's block (Module::Answer):
// the input is the block. It is answered twice, once as a block of exactly
// the input's size (below 32768 bytes: every record must be checked against
// that smaller size) and once at the start of a zeroed 32768-byte block, each
// an exact-size heap allocation. An independent walk of the record rules
// gives the expected reply value and the only bytes the module may change
// (the data of the read records it reached); with no write record in the
// block every read must hold the offset area (zeros past 0xFFFF).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "modserver/module.h"

namespace {

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct ReadArea {
  size_t data;
  uint32_t offset;
  uint32_t size;
};

struct Walk {
  uint32_t reply = 1;
  bool hasWrite = false;
  std::vector<ReadArea> reads;
};

Walk WalkRecords(const uint8_t* block, size_t limit) {
  Walk walk;
  size_t cursor = 0;
  for (;;) {
    if (cursor + 4 > limit) {
      walk.reply = 0;
      return walk;
    }
    const uint32_t id = Load32(block + cursor);
    if (id == 0) return walk;
    const size_t header = id == 1 ? 16 : 12;
    if ((id != 1 && id != 2) || cursor + header > limit ||
        cursor + header + Load32(block + cursor + 8) > limit) {
      walk.reply = 0;
      return walk;
    }
    const uint32_t size = Load32(block + cursor + 8);
    if (id == 1) {
      walk.reads.push_back({cursor + header, Load32(block + cursor + 4), size});
    } else {
      walk.hasWrite = true;
    }
    cursor += header + size;
  }
}

void AnswerAndCheck(const uint8_t* input, size_t inputSize, size_t blockSize) {
  auto block = std::make_unique<uint8_t[]>(blockSize);
  std::memset(block.get(), 0, blockSize);
  std::memcpy(block.get(), input, std::min(inputSize, blockSize));
  const std::vector<uint8_t> before(block.get(), block.get() + blockSize);
  const Walk walk = WalkRecords(before.data(), std::min(blockSize, fr::modserver::kBlockSize));

  static const std::vector<uint8_t> area = [] {
    std::vector<uint8_t> bytes(fr::modserver::kAreaSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    return bytes;
  }();
  fr::modserver::Module module;
  module.Poke(0, area.data(), fr::modserver::kAreaSize);
  const uint32_t reply = module.Answer(block.get(), blockSize);
  FUZZ_CHECK(reply == walk.reply);

  // Outside the read records' data nothing changed (the reads come in block
  // order and never overlap).
  size_t from = 0;
  for (const ReadArea& r : walk.reads) {
    FUZZ_CHECK(std::memcmp(block.get() + from, before.data() + from, r.data - from) == 0);
    from = r.data + r.size;
  }
  FUZZ_CHECK(std::memcmp(block.get() + from, before.data() + from, blockSize - from) == 0);
  if (walk.hasWrite) return;
  for (const ReadArea& r : walk.reads) {
    for (uint32_t k = 0; k < r.size; ++k) {
      const uint64_t at = static_cast<uint64_t>(r.offset) + k;
      const uint8_t expected = at < fr::modserver::kAreaSize ? area[at] : uint8_t{0};
      FUZZ_CHECK(block[r.data + k] == expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > fr::modserver::kBlockSize) return 0;
  AnswerAndCheck(data, size, size);
  AnswerAndCheck(data, size, fr::modserver::kBlockSize);
  return 0;
}
