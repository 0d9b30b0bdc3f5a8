#include "xpemu/protocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace fr::xpemu {

namespace {

template <class T>
void Put(Bytes& out, T value) {
  uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));  // the emulator runs on little-endian hosts only
  out.insert(out.end(), raw, raw + sizeof(T));
}

template <class T>
T Get(ByteView in, std::size_t at) {
  T value;
  std::memcpy(&value, in.data() + at, sizeof(T));
  return value;
}

void PutTag(Bytes& out, const char* tag, uint8_t fifth) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
  out.push_back(fifth);
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "X-Plane's datagrams are little-endian");

std::string_view Tag(ByteView datagram) {
  if (datagram.size() < 5) return {};
  return {reinterpret_cast<const char*>(datagram.data()), 4};
}

std::optional<RrefRequest> ParseRrefRequest(ByteView d) {
  if (Tag(d) != "RREF" || d.size() < 5 + 8 + 1) return std::nullopt;
  RrefRequest r;
  r.frequency = Get<int32_t>(d, 5);
  r.index = Get<int32_t>(d, 9);
  const std::size_t room = std::min(d.size() - 13, kRrefNameBytes);
  const auto* name = reinterpret_cast<const char*>(d.data() + 13);
  r.name.assign(name, strnlen(name, room));
  return r;
}

Bytes EncodeRrefRequest(const RrefRequest& request) {
  Bytes out;
  out.reserve(kRrefRequestBytes);
  PutTag(out, "RREF", 0);
  Put(out, request.frequency);
  Put(out, request.index);
  const std::size_t n = std::min(request.name.size(), kRrefNameBytes - 1);
  out.insert(out.end(), request.name.begin(),
             request.name.begin() + static_cast<std::ptrdiff_t>(n));
  out.resize(kRrefRequestBytes, 0);
  return out;
}

std::vector<Bytes> EncodeRrefReplies(std::span<const RrefValue> values) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < values.size(); at += kRrefMaxPairs) {
    const std::size_t n = std::min(kRrefMaxPairs, values.size() - at);
    Bytes d;
    d.reserve(5 + n * 8);
    // X-Plane's own replies carry a comma after the tag.
    PutTag(d, "RREF", ',');
    for (std::size_t i = 0; i < n; ++i) {
      Put(d, values[at + i].index);
      Put(d, values[at + i].value);
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::vector<RrefValue>> ParseRrefReply(ByteView d) {
  if (Tag(d) != "RREF" || (d.size() - 5) % 8 != 0) return std::nullopt;
  std::vector<RrefValue> values;
  for (std::size_t at = 5; at < d.size(); at += 8) {
    values.push_back({Get<int32_t>(d, at), Get<float>(d, at + 4)});
  }
  return values;
}

std::optional<int> ParseRposRequest(ByteView d) {
  if (Tag(d) != "RPOS" || d.size() < 6) return std::nullopt;
  int frequency = 0;
  std::size_t at = 5;
  for (; at < d.size() && d[at] != 0; ++at) {
    if (d[at] < '0' || d[at] > '9' || frequency > 100000) return std::nullopt;
    frequency = frequency * 10 + (d[at] - '0');
  }
  if (at == 5) return std::nullopt;
  return frequency;
}

Bytes EncodeRposRequest(int frequency) {
  Bytes out;
  PutTag(out, "RPOS", 0);
  const std::string digits = std::to_string(frequency);
  out.insert(out.end(), digits.begin(), digits.end());
  out.push_back(0);
  return out;
}

Bytes EncodeRpos(const Rpos& p) {
  Bytes out;
  out.reserve(kRposReplyBytes);
  PutTag(out, "RPOS", '4');
  Put(out, p.lonDeg);
  Put(out, p.latDeg);
  Put(out, p.elevationM);
  for (const float f : {p.aglM, p.pitchDeg, p.headingDeg, p.rollDeg, p.vx, p.vy, p.vz, p.rollRate,
                        p.pitchRate, p.yawRate}) {
    Put(out, f);
  }
  return out;
}

std::optional<Rpos> ParseRpos(ByteView d) {
  if (Tag(d) != "RPOS" || d.size() != kRposReplyBytes) return std::nullopt;
  Rpos p;
  p.lonDeg = Get<double>(d, 5);
  p.latDeg = Get<double>(d, 13);
  p.elevationM = Get<double>(d, 21);
  float* floats[] = {&p.aglM, &p.pitchDeg, &p.headingDeg, &p.rollDeg,   &p.vx,
                     &p.vy,   &p.vz,       &p.rollRate,   &p.pitchRate, &p.yawRate};
  for (std::size_t i = 0; i < 10; ++i) *floats[i] = Get<float>(d, 29 + 4 * i);
  return p;
}

Bytes EncodeBeacon(const Beacon& b) {
  Bytes out;
  PutTag(out, "BECN", 0);
  out.push_back(b.major);
  out.push_back(b.minor);
  Put(out, b.hostId);
  Put(out, b.version);
  Put(out, b.role);
  Put(out, b.port);
  out.insert(out.end(), b.computerName.begin(), b.computerName.end());
  out.push_back(0);
  Put(out, b.raknetPort);
  return out;
}

std::optional<Beacon> ParseBeacon(ByteView d) {
  if (Tag(d) != "BECN" || d.size() < 5 + 16 + 1) return std::nullopt;
  Beacon b;
  b.major = d[5];
  b.minor = d[6];
  b.hostId = Get<int32_t>(d, 7);
  b.version = Get<int32_t>(d, 11);
  b.role = Get<uint32_t>(d, 15);
  b.port = Get<uint16_t>(d, 19);
  const auto* name = reinterpret_cast<const char*>(d.data() + 21);
  const std::size_t length = strnlen(name, d.size() - 21);
  if (length == d.size() - 21) return std::nullopt;  // no terminating NUL
  b.computerName.assign(name, length);
  b.raknetPort = d.size() >= 21 + length + 3 ? Get<uint16_t>(d, 21 + length + 1) : 0;
  return b;
}

}  // namespace fr::xpemu
