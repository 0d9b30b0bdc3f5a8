// X-Plane's UDP datagrams as the emulator speaks them: RREF subscriptions
// and their replies, RPOS position streams and the BECN beacon. Every
// number is little-endian; a datagram starts with a four-letter tag and one
// more byte (NUL in requests, not always NUL in X-Plane's own datagrams).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fr::xpemu {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr std::size_t kRrefNameBytes = 400;
inline constexpr std::size_t kRrefRequestBytes = 5 + 4 + 4 + kRrefNameBytes;
// X-Plane puts at most 183 {index, value} pairs in one RREF datagram.
inline constexpr std::size_t kRrefMaxPairs = 183;
inline constexpr std::size_t kRposReplyBytes = 5 + 3 * 8 + 10 * 4;
inline constexpr uint16_t kDefaultXPlanePort = 49000;
inline constexpr uint16_t kBeaconPort = 49707;
inline constexpr char kBeaconGroup[] = "239.255.1.1";

// "RREF\0", int32 frequency per second (0 unsubscribes), int32 the client's
// index, 400-byte NUL-padded dataref name ("name[n]" for one element).
struct RrefRequest {
  int32_t frequency = 0;
  int32_t index = 0;
  std::string name;
};
[[nodiscard]] std::optional<RrefRequest> ParseRrefRequest(ByteView datagram);
[[nodiscard]] Bytes EncodeRrefRequest(const RrefRequest& request);

struct RrefValue {
  int32_t index = 0;
  float value = 0.0F;
};
// "RREF" + one byte, then {int32 index, float32 value} pairs; more than
// kRrefMaxPairs values make several datagrams.
[[nodiscard]] std::vector<Bytes> EncodeRrefReplies(std::span<const RrefValue> values);
[[nodiscard]] std::optional<std::vector<RrefValue>> ParseRrefReply(ByteView datagram);

// "RPOS\0" + the frequency as ASCII digits (NUL-terminated or not).
[[nodiscard]] std::optional<int> ParseRposRequest(ByteView datagram);
[[nodiscard]] Bytes EncodeRposRequest(int frequency);

// The RPOS reply: doubles longitude, latitude (degrees) and elevation (m
// MSL), then floats height above ground (m), pitch, true heading, roll
// (degrees), the velocities along X-Plane's local axes x east, y up,
// z south (m/s) and the roll, pitch and yaw rates (degrees/s).
struct Rpos {
  double lonDeg = 0.0;
  double latDeg = 0.0;
  double elevationM = 0.0;
  float aglM = 0.0F;
  float pitchDeg = 0.0F;
  float headingDeg = 0.0F;
  float rollDeg = 0.0F;
  float vx = 0.0F;
  float vy = 0.0F;
  float vz = 0.0F;
  float rollRate = 0.0F;
  float pitchRate = 0.0F;
  float yawRate = 0.0F;
};
[[nodiscard]] Bytes EncodeRpos(const Rpos& position);
[[nodiscard]] std::optional<Rpos> ParseRpos(ByteView datagram);

// "BECN\0", uint8 major 1, uint8 minor 2, int32 host (1: X-Plane), int32
// version (115501 for 11.55r1), uint32 role (1: master), uint16 the port
// X-Plane receives on, the computer's name NUL-terminated, uint16 a second
// port (minor version 2).
struct Beacon {
  uint8_t major = 1;
  uint8_t minor = 2;
  int32_t hostId = 1;
  int32_t version = 120701;
  uint32_t role = 1;
  uint16_t port = kDefaultXPlanePort;
  std::string computerName = "xpemu";
  uint16_t raknetPort = 49010;
};
[[nodiscard]] Bytes EncodeBeacon(const Beacon& beacon);
[[nodiscard]] std::optional<Beacon> ParseBeacon(ByteView datagram);

// The four-letter tag of a datagram ("RREF"), empty when it is shorter
// than five bytes.
[[nodiscard]] std::string_view Tag(ByteView datagram);

}  // namespace fr::xpemu
