// X-Plane's UDP messages as the bridge sends and reads them: the RREF and
// RPOS requests, the RREF and RPOS replies and the multicast beacon (BECN).
// Every integer and float is little-endian. The parsers read nothing outside
// the datagram they are given and refuse (std::nullopt / false) anything
// whose length or contents do not fit the layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fr::xpbridge {

inline constexpr uint16_t kDefaultXPlanePort = 49000;
inline constexpr const char* kBeaconGroup = "239.255.1.1";
inline constexpr uint16_t kBeaconPort = 49707;

// RREF request: "RREF\0", int32 frequency (0 ends the subscription), int32
// client index, the dataref name NUL-padded to 400 bytes.
inline constexpr std::size_t kRrefNameBytes = 400;
inline constexpr std::size_t kRrefRequestBytes = 5 + 4 + 4 + kRrefNameBytes;
// RREF reply: "RREF" and one byte of any value, then {int32 index, float32
// value} pairs, at most 183 of them.
inline constexpr std::size_t kMaxRrefPairs = 183;
inline constexpr std::size_t kRrefHeaderBytes = 5;
inline constexpr std::size_t kRrefPairBytes = 8;
// The largest datagram the bridge reads whole; anything longer is refused.
inline constexpr std::size_t kMaxDatagramBytes = 2048;

// The request, or std::nullopt when the name is empty or does not leave
// room for its terminating NUL.
[[nodiscard]] std::optional<std::array<uint8_t, kRrefRequestBytes>> EncodeRref(
    int32_t frequency, int32_t index, std::string_view name);

// RPOS request: "RPOS\0" and the frequency as ASCII digits with a NUL.
[[nodiscard]] std::string EncodeRpos(int frequency);

struct RrefPair {
  int32_t index = 0;
  float value = 0.0F;
};

struct RrefReply {
  std::array<RrefPair, kMaxRrefPairs> pairs{};
  std::size_t count = 0;
};

// False (and *reply untouched) unless the datagram is "RREF" + one byte +
// a whole number (0 to 183) of pairs.
[[nodiscard]] bool ParseRref(const uint8_t* data, std::size_t size, RrefReply* reply);

// RPOS reply: "RPOS" + one byte, doubles longitude, latitude, elevation (m
// above sea level), then floats height above ground (m), pitch, true
// heading, roll (degrees), three velocities (m/s), three rates: 69 bytes.
// Longer datagrams are read up to there (room for later additions).
inline constexpr std::size_t kRposReplyBytes = 5 + 3 * 8 + 10 * 4;
struct RposReply {
  double lonDeg = 0.0;
  double latDeg = 0.0;
  double elevationM = 0.0;
  float aglM = 0.0F;
  float pitchDeg = 0.0F;
  float trueHeadingDeg = 0.0F;
  float rollDeg = 0.0F;
};

// std::nullopt unless the datagram is an RPOS reply of the expected length
// with finite values and a latitude/longitude on the globe.
[[nodiscard]] std::optional<RposReply> ParseRpos(const uint8_t* data, std::size_t size);

// The beacon X-Plane multicasts once a second: "BECN\0", uint8 major and
// minor beacon version, int32 application (1 = X-Plane), int32 version
// (120105 for 12.1.0r5), uint32 role (1 = master), uint16 the port it
// listens on, the computer's name NUL-terminated.
struct Beacon {
  uint8_t beaconMajor = 0;
  uint8_t beaconMinor = 0;
  int32_t application = 0;
  int32_t version = 0;
  uint32_t role = 0;
  uint16_t port = 0;
  std::string computerName;

  // 11 or 12 (the version's ten-thousands).
  [[nodiscard]] int XPlaneMajor() const { return version / 10000; }
};

// std::nullopt unless the datagram is a beacon of X-Plane itself (not
// PlaneMaker) running as the master, with a port and a NUL-terminated name.
[[nodiscard]] std::optional<Beacon> ParseBeacon(const uint8_t* data, std::size_t size);

}  // namespace fr::xpbridge
