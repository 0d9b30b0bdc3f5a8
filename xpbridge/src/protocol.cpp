#include "xpbridge/protocol.h"

#include <cmath>
#include <cstring>

namespace fr::xpbridge {
namespace {

template <class T>
T Load(const uint8_t* p) {
  // Little-endian on the wire; the hosts the bridge runs on are too.
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

bool HasTag(const uint8_t* data, std::size_t size, const char (&tag)[5]) {
  return size >= 5 && std::memcmp(data, tag, 4) == 0;
}

}  // namespace

std::optional<std::array<uint8_t, kRrefRequestBytes>> EncodeRref(int32_t frequency, int32_t index,
                                                                 std::string_view name) {
  if (name.empty() || name.size() >= kRrefNameBytes || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::array<uint8_t, kRrefRequestBytes> out{};
  std::memcpy(out.data(), "RREF", 5);
  Store(out.data() + 5, frequency);
  Store(out.data() + 9, index);
  std::memcpy(out.data() + 13, name.data(), name.size());
  return out;
}

std::string EncodeRpos(int frequency) {
  std::string out("RPOS", 4);
  out.push_back('\0');
  out += std::to_string(frequency);
  out.push_back('\0');
  return out;
}

bool ParseRref(const uint8_t* data, std::size_t size, RrefReply* reply) {
  if (!HasTag(data, size, "RREF")) return false;
  const std::size_t body = size - kRrefHeaderBytes;
  if (body % kRrefPairBytes != 0 || body / kRrefPairBytes > kMaxRrefPairs) return false;
  reply->count = body / kRrefPairBytes;
  for (std::size_t i = 0; i < reply->count; ++i) {
    const uint8_t* p = data + kRrefHeaderBytes + i * kRrefPairBytes;
    reply->pairs[i] = {Load<int32_t>(p), Load<float>(p + 4)};
  }
  return true;
}

std::optional<RposReply> ParseRpos(const uint8_t* data, std::size_t size) {
  if (!HasTag(data, size, "RPOS") || size < kRposReplyBytes || size > kMaxDatagramBytes)
    return std::nullopt;
  const uint8_t* p = data + 5;
  RposReply r;
  r.lonDeg = Load<double>(p);
  r.latDeg = Load<double>(p + 8);
  r.elevationM = Load<double>(p + 16);
  r.aglM = Load<float>(p + 24);
  r.pitchDeg = Load<float>(p + 28);
  r.trueHeadingDeg = Load<float>(p + 32);
  r.rollDeg = Load<float>(p + 36);
  const bool finite = std::isfinite(r.lonDeg) && std::isfinite(r.latDeg) &&
                      std::isfinite(r.elevationM) && std::isfinite(r.aglM) &&
                      std::isfinite(r.trueHeadingDeg);
  if (!finite || std::fabs(r.latDeg) > 90.0 || std::fabs(r.lonDeg) > 180.0) return std::nullopt;
  return r;
}

std::optional<Beacon> ParseBeacon(const uint8_t* data, std::size_t size) {
  constexpr std::size_t kFixed = 5 + 1 + 1 + 4 + 4 + 4 + 2;
  if (!HasTag(data, size, "BECN") || data[4] != 0 || size <= kFixed) return std::nullopt;
  Beacon b;
  b.beaconMajor = data[5];
  b.beaconMinor = data[6];
  b.application = Load<int32_t>(data + 7);
  b.version = Load<int32_t>(data + 11);
  b.role = Load<uint32_t>(data + 15);
  b.port = Load<uint16_t>(data + 19);
  const auto* name = reinterpret_cast<const char*>(data + kFixed);
  const std::size_t room = size - kFixed;
  const auto* end = static_cast<const char*>(std::memchr(name, '\0', room));
  if (end == nullptr) return std::nullopt;
  b.computerName.assign(name, end);
  if (b.beaconMajor != 1 || b.application != 1 || b.role != 1 || b.port == 0 ||
      b.version < 100000) {
    return std::nullopt;
  }
  return b;
}

}  // namespace fr::xpbridge
