// Building X-Plane's datagrams byte by byte for the bridge's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fr::xpbridge::test {

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Appends a value in this machine's byte order (little-endian, as X-Plane
// sends).
template <class T>
void Append(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// X-Plane's "BECN" beacon, minor version 2.
inline std::vector<uint8_t> BeaconBytes(int32_t application, int32_t version, uint32_t role,
                                        uint16_t port, const std::string& name,
                                        bool terminated = true) {
  std::vector<uint8_t> out = Bytes("BECN");
  out.push_back(0);
  out.push_back(1);  // beacon major
  out.push_back(2);  // beacon minor
  Append(out, application);
  Append(out, version);
  Append(out, role);
  Append(out, port);
  out.insert(out.end(), name.begin(), name.end());
  if (terminated) out.push_back(0);
  Append<uint16_t>(out, 49010);  // the later field of minor version 2
  return out;
}

}  // namespace fr::xpbridge::test
