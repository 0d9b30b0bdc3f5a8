// The simulator-side module: a 64 KiB offset area (0x0000-0xFFFF) that
// answers the read and write records a client leaves in its shared block,
// the handshake offsets, and fault switches for tests. Served to pilots by
// the X-Plane bridge, and by the simulator emulator in tests; a server per
// platform (posix_server.h, win32_server.h) answers the transport from it.
//
// Thread: every member may be called from any thread (one mutex guards the
// area, the configuration and the fault switches), also while a server is
// answering from other threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

namespace fr::modserver {

inline constexpr uint32_t kAreaSize = 0x10000;
inline constexpr size_t kBlockSize = 0x8000;
// What 0x6F03 holds in X-Plane mode: a version word with 2 in its top four bits.
inline constexpr uint32_t kXpuipcVersionWord = 0x20000105;

struct ModuleConfig {
  uint32_t moduleVersion = 0x19980005;  // offset 0x3304
  uint16_t simCode = 8;                 // low half of 0x3308 (8: FSX)
  bool xplane = false;                  // 0x6F03 holds kXpuipcVersionWord
  bool serveUipcMain = true;            // window classes the module serves
  bool serveFs98Main = true;
};

// Faults a test can switch on and off at any time.
struct ModuleFaults {
  bool stopAnswering = false;    // requests are read but never answered
  uint32_t answerLateMs = 0;     // the reply goes out this much later
  uint32_t replyValue = 1;       // the reply value sent after answering
  int corruptIdOfRecord = -1;    // this record's id (0-based) becomes 0x7F after answering
  int corruptSizeOfRecord = -1;  // this record's size field becomes corruptSize
  uint32_t corruptSize = 0xFFFFFFFF;
  bool dropConnection = false;     // the connection is closed on the next request
  bool refuseConnections = false;  // no window at all: nothing listens
  bool fs98MainOnly = false;       // only "FS98MAIN" is served
  bool versionTooOld = false;      // 0x3304 reads 0x19980004
};

class Module {
 public:
  using Config = ModuleConfig;
  using Faults = ModuleFaults;

  explicit Module(Config config = {});
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Writes the handshake offsets from the configuration.
  void Configure(const Config& config);
  [[nodiscard]] Config GetConfig() const;
  // Whether the module answers through a window of that class now (the
  // configuration and the fault switches together).
  [[nodiscard]] bool Serves(const char* className) const;

  void SetFaults(const Faults& faults);
  [[nodiscard]] Faults GetFaults() const;

  // Raw access to the offset area; what lies beyond 0xFFFF is ignored
  // (Poke) or reads as zero (Peek).
  void Poke(uint32_t offset, const void* data, uint32_t size);
  void Peek(uint32_t offset, void* out, uint32_t size) const;
  // Runs `writes` with the area locked, handing it a function that writes
  // into the area as Poke does: an exchange sees all of these writes or
  // none of them. `writes` must not call the module.
  using AreaWriter = std::function<void(uint32_t offset, const void* data, uint32_t size)>;
  void PokeTogether(const std::function<void(const AreaWriter&)>& writes);
  template <class T>
  void Set(uint32_t offset, T value) {
    Poke(offset, &value, sizeof value);
  }
  template <class T>
  [[nodiscard]] T Get(uint32_t offset) const {
    T value{};
    Peek(offset, &value, sizeof value);
    return value;
  }

  // Answers the records in a client's block: reads are filled from the
  // area, writes applied to it, ids, sizes and destination fields left as
  // they are (unless a corrupting fault is on). Every record is checked
  // against min(blockSize, 32768) before it is touched. Returns the reply
  // value: 1 (or the replyValue fault), or 0 when a record would run past
  // the block or has an unknown id (the scan stops there).
  uint32_t Answer(uint8_t* block, size_t blockSize);

  // Counters for tests.
  [[nodiscard]] uint32_t Exchanges() const;         // calls of Answer
  [[nodiscard]] uint32_t LibVersionWrites() const;  // write records covering 0x330A
  [[nodiscard]] uint16_t LastLibVersion() const;    // the last value written there

 private:
  void ReadArea(uint32_t offset, uint8_t* out, uint32_t size) const;
  void WriteFromClient(uint32_t offset, const uint8_t* data, uint32_t size);

  mutable std::mutex m_mutex;
  std::array<uint8_t, kAreaSize> m_area{};
  Config m_config;
  Faults m_faults;
  uint32_t m_exchanges = 0;
  uint32_t m_libVersionWrites = 0;
  uint16_t m_lastLibVersion = 0;
};

}  // namespace fr::modserver
