// What the shared endpoint code needs from this platform's sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fr::xpbridge {

// The IPv4 address (host order) of a host name or dotted address, or
// std::nullopt with *error when it does not resolve.
[[nodiscard]] std::optional<uint32_t> ResolveHostIPv4(const std::string& host, std::string* error);

}  // namespace fr::xpbridge
