// A simulator link over a 64 KiB offset area, for recorder tests.
//
// Reads answer from the area, writes land in it at the exchange. A test can
// make the Nth read refuse to queue, make every exchange fail, or let the
// module answer only the first K reads of an exchange (as when a reply ends
// its scan early). Every queued read is logged with the destination's first
// four bytes as they were when the read was queued.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "simlink/link.h"

namespace fr::test {

class FakeLink final : public simlink::Link {
 public:
  static constexpr uint32_t kAreaSize = 0x10000;

  struct QueuedRead {
    uint32_t offset = 0;
    uint32_t size = 0;
    void* destination = nullptr;
    uint32_t destinationBefore = 0;  // first min(size, 4) bytes at queue time
  };

  FakeLink() : area_(kAreaSize, 0) {}

  // --- The offset area (little-endian values). ---
  void Set8(uint32_t offset, uint8_t value) { SetBytes(offset, &value, 1); }
  void Set16(uint32_t offset, uint16_t value) { SetLittleEndian(offset, value, 2); }
  void Set32(uint32_t offset, uint32_t value) { SetLittleEndian(offset, value, 4); }
  void SetBytes(uint32_t offset, const void* bytes, uint32_t size) {
    const auto* from = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < size && offset + i < kAreaSize; ++i) area_[offset + i] = from[i];
  }
  void SetText(uint32_t offset, std::string_view text) {
    SetBytes(offset, text.data(), static_cast<uint32_t>(text.size()));
  }
  [[nodiscard]] uint8_t Get8(uint32_t offset) const { return area_.at(offset); }
  void ClearArea() { std::fill(area_.begin(), area_.end(), uint8_t{0}); }

  // --- Behaviour. ---
  // The link starts closed; FSUIPC_Open opens it unless FailOpens is set.
  void SetOpen(bool open) { open_ = open; }
  // Every FSUIPC_Open fails with the given result code (2-8, 14); 0 = none.
  void FailOpens(uint32_t resultCode) { openFailure_ = resultCode; }
  // The Nth FSUIPC_Read call (1-based, counted over the link's life) fails
  // with result 15; 0 = never.
  void RefuseReadNumber(uint32_t n) { refuseReadNumber_ = n; }
  // Every exchange fails with the given result code (11, 12 or 13); 0 = none.
  void FailExchanges(uint32_t resultCode) { exchangeFailure_ = resultCode; }
  // The module answers only the first k reads of each exchange; -1 = all.
  void AnswerOnlyFirstReads(int32_t k) { answerLimit_ = k; }
  void SetFsVersion(uint32_t v) { fsVersion_ = v; }
  void SetXpuipcVersion(uint32_t v) { xpuipcVersion_ = v; }

  // --- What the link saw. ---
  [[nodiscard]] const std::vector<QueuedRead>& LastExchangeReads() const { return lastReads_; }
  [[nodiscard]] const std::vector<QueuedRead>& PendingReads() const { return pending_; }
  [[nodiscard]] uint32_t ReadCalls() const { return readCalls_; }
  [[nodiscard]] uint32_t ExchangeCount() const { return exchanges_; }
  [[nodiscard]] uint32_t OpenCalls() const { return openCalls_; }
  [[nodiscard]] uint32_t CloseCalls() const { return closeCalls_; }

  // --- simlink::Link ---
  bool FSUIPC_Open(uint32_t /*requestedSim*/, uint32_t* result) override {
    ++openCalls_;
    if (open_) return Fail(result, 1);
    if (openFailure_ != 0) return Fail(result, openFailure_);
    open_ = true;
    pending_.clear();
    pendingWrites_.clear();
    return Succeed(result);
  }

  bool FSUIPC_Read(uint32_t offset, uint32_t size, void* destination, uint32_t* result) override {
    ++readCalls_;
    if (!open_) return Fail(result, 9);
    if (refuseReadNumber_ != 0 && readCalls_ == refuseReadNumber_) return Fail(result, 15);
    QueuedRead read{offset, size, destination, 0};
    if (destination != nullptr) {
      std::memcpy(&read.destinationBefore, destination, std::min<uint32_t>(size, 4));
    }
    pending_.push_back(read);
    return Succeed(result);
  }

  bool FSUIPC_Write(uint32_t offset, uint32_t size, const void* source, uint32_t* result) override {
    if (!open_) return Fail(result, 9);
    const auto* bytes = static_cast<const uint8_t*>(source);
    pendingWrites_.push_back({offset, std::vector<uint8_t>(bytes, bytes + size)});
    return Succeed(result);
  }

  bool FSUIPC_Process(uint32_t* result) override {
    if (!open_) return Fail(result, 9);
    if (pending_.empty() && pendingWrites_.empty()) return Fail(result, 10);
    ++exchanges_;
    lastReads_ = std::move(pending_);
    pending_.clear();
    auto writes = std::move(pendingWrites_);
    pendingWrites_.clear();
    if (exchangeFailure_ != 0) return Fail(result, exchangeFailure_);

    for (const auto& write : writes) {
      SetBytes(write.offset, write.bytes.data(), static_cast<uint32_t>(write.bytes.size()));
    }
    int32_t answered = 0;
    for (const QueuedRead& read : lastReads_) {
      if (answerLimit_ >= 0 && answered >= answerLimit_) break;
      ++answered;
      if (read.destination == nullptr || read.size == 0) continue;
      auto* to = static_cast<uint8_t*>(read.destination);
      for (uint32_t i = 0; i < read.size; ++i) {
        const uint32_t at = read.offset + i;
        to[i] = at < kAreaSize ? area_[at] : 0;
      }
    }
    return Succeed(result);
  }

  void FSUIPC_Close() override {
    ++closeCalls_;
    open_ = false;
    pending_.clear();
    pendingWrites_.clear();
  }

  [[nodiscard]] uint32_t FS_Version() const override { return fsVersion_; }
  [[nodiscard]] uint32_t XPUIPC_Version() const override { return xpuipcVersion_; }

 private:
  struct QueuedWrite {
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };

  void SetLittleEndian(uint32_t offset, uint32_t value, uint32_t size) {
    std::array<uint8_t, 4> bytes{};
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    SetBytes(offset, bytes.data(), size);
  }
  static bool Succeed(uint32_t* result) {
    if (result != nullptr) *result = 0;
    return true;
  }
  static bool Fail(uint32_t* result, uint32_t code) {
    if (result != nullptr) *result = code;
    return false;
  }

  std::vector<uint8_t> area_;
  bool open_ = false;
  uint32_t openFailure_ = 0;
  uint32_t refuseReadNumber_ = 0;
  uint32_t exchangeFailure_ = 0;
  int32_t answerLimit_ = -1;
  uint32_t fsVersion_ = 0;
  uint32_t xpuipcVersion_ = 0;
  std::vector<QueuedRead> pending_;
  std::vector<QueuedWrite> pendingWrites_;
  std::vector<QueuedRead> lastReads_;
  uint32_t readCalls_ = 0;
  uint32_t exchanges_ = 0;
  uint32_t openCalls_ = 0;
  uint32_t closeCalls_ = 0;
};

}  // namespace fr::test
