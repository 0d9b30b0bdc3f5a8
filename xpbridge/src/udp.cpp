// Endpoints and their text form: the same on every platform.
#include "xpbridge/udp.h"

#include "udp_platform.h"

namespace fr::xpbridge {

std::string Endpoint::ToString() const {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((address >> shift) & 0xFFU);
    text += shift > 0 ? '.' : ':';
  }
  return text + std::to_string(port);
}

std::optional<Endpoint> ResolveEndpoint(std::string_view text, uint16_t defaultPort,
                                        std::string* error) {
  std::string host(text);
  uint16_t port = defaultPort;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    host.assign(text.substr(0, colon));
    const std::string_view digits = text.substr(colon + 1);
    unsigned long value = 0;
    bool ok = !digits.empty() && digits.size() <= 5;
    for (const char c : digits) {
      if (c < '0' || c > '9') ok = false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!ok || value == 0 || value > 65535) {
      *error = "bad port in \"" + std::string(text) + "\"";
      return std::nullopt;
    }
    port = static_cast<uint16_t>(value);
  }
  if (host.empty()) {
    *error = "no host in \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  const std::optional<uint32_t> address = ResolveHostIPv4(host, error);
  if (!address) return std::nullopt;
  return Endpoint{*address, port};
}

}  // namespace fr::xpbridge
