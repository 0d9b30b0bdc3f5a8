// X-Plane's UDP message layouts: the requests the bridge sends, and the
// replies and beacons it accepts or refuses.
#include "xpbridge/protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datagram_bytes.h"
#include "xpbridge/client.h"
#include "xpbridge/udp.h"

namespace fr::xpbridge {
namespace {

using test::Append;
using test::BeaconBytes;
using test::Bytes;

// Builds an RREF reply: the four header letters, a fifth byte the caller picks, then one 8-byte
// pair per entry, an int32 index of i*3 and a float value of i+0.5, so a parse can be checked pair
// by pair; 2 pairs make 5 + 16 = 21 bytes.
std::vector<uint8_t> RrefReplyBytes(std::size_t pairs, char fifth = ',') {
  std::vector<uint8_t> out = Bytes("RREF");
  out.push_back(static_cast<uint8_t>(fifth));
  for (std::size_t i = 0; i < pairs; ++i) {
    Append<int32_t>(out, static_cast<int32_t>(i * 3));
    Append<float>(out, static_cast<float>(i) + 0.5F);
  }
  return out;
}

TEST(ProtocolTest, RrefRequestLayout) {
  const auto request = EncodeRref(10, 42, "sim/time/paused");
  ASSERT_TRUE(request);
  // 413 bytes are 5 of header, 4 of frequency, 4 of index and a 400-byte name field, so the name
  // starts at offset 13.
  ASSERT_EQ(request->size(), 413U);
  EXPECT_EQ(std::memcmp(request->data(), "RREF\0", 5), 0);
  int32_t frequency = 0;
  int32_t index = 0;
  std::memcpy(&frequency, request->data() + 5, 4);
  std::memcpy(&index, request->data() + 9, 4);
  EXPECT_EQ(frequency, 10);
  EXPECT_EQ(index, 42);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->data() + 13)), "sim/time/paused");
  // "sim/time/paused" is 15 characters, so every byte from 13 + 15 to the end of the field must be
  // zero padding.
  for (std::size_t i = 13 + 15; i < request->size(); ++i) ASSERT_EQ((*request)[i], 0) << i;

  // With a 400-byte field, 399 characters leave one byte for the terminating NUL and are accepted;
  // 400 leave none and are refused, as are an empty name and a name with a NUL inside it.
  EXPECT_TRUE(EncodeRref(0, 0, std::string(399, 'a')));   // room for the NUL
  EXPECT_FALSE(EncodeRref(0, 0, std::string(400, 'a')));  // none
  EXPECT_FALSE(EncodeRref(1, 0, ""));
  EXPECT_FALSE(EncodeRref(1, 0, std::string("a\0b", 3)));
}

// The frequency travels as decimal text with its own NUL, so 10 gives 8 bytes (5 of header, "10",
// NUL) and 0 gives 7.
TEST(ProtocolTest, RposRequestCarriesTheFrequencyAsText) {
  EXPECT_EQ(EncodeRpos(10), std::string("RPOS\0"
                                        "10\0",
                                        8));
  EXPECT_EQ(EncodeRpos(0), std::string("RPOS\0"
                                       "0\0",
                                       7));
}

TEST(ProtocolTest, RrefReplies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool accepted;
    std::size_t pairs;
  };
  // Two pairs plus one byte leave 17 bytes after the header, not a whole number of 8-byte pairs,
  // so the datagram must be refused.
  std::vector<uint8_t> oneExtraByte = RrefReplyBytes(2);
  oneExtraByte.push_back(0);
  const std::vector<Case> cases = {
      {"no pairs", RrefReplyBytes(0), true, 0},
      {"one pair, fifth byte a comma", RrefReplyBytes(1, ','), true, 1},
      {"fifth byte NUL", RrefReplyBytes(3, '\0'), true, 3},
      {"183 pairs, the most", RrefReplyBytes(183), true, 183},
      {"184 pairs", RrefReplyBytes(184), false, 0},
      {"a broken pair", oneExtraByte, false, 0},
      {"header only in part", Bytes("RRE"), false, 0},
      {"another message", Bytes("DATA*xxxxxxxx"), false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    RrefReply reply;
    // Preset to 999 so that a refused datagram is shown to leave the reply's count untouched.
    reply.count = 999;
    EXPECT_EQ(ParseRref(c.datagram.data(), c.datagram.size(), &reply), c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(reply.count, 999U) << c.name;
      continue;
    }
    // An accepted reply must carry exactly the pairs built, with the indices and values
    // RrefReplyBytes wrote.
    ASSERT_EQ(reply.count, c.pairs) << c.name;
    for (std::size_t i = 0; i < reply.count; ++i) {
      EXPECT_EQ(reply.pairs[i].index, static_cast<int32_t>(i * 3)) << c.name;
      EXPECT_EQ(reply.pairs[i].value, static_cast<float>(i) + 0.5F) << c.name;
    }
  }
}

// Builds an RPOS reply: "RPOS4", three doubles (longitude, latitude, elevation), then ten floats
// of which the first is the height above ground and the third the heading; 5 + 24 + 40 = 69 bytes,
// checked below against kRposReplyBytes.
std::vector<uint8_t> RposBytes(double lon, double lat, double ele, float agl, float heading) {
  std::vector<uint8_t> out = Bytes("RPOS4");
  Append(out, lon);
  Append(out, lat);
  Append(out, ele);
  const float floats[10] = {agl, 2.5F, heading, -1.0F, 0, 0, 0, 0, 0, 0};
  for (const float f : floats) Append(out, f);
  return out;
}

TEST(ProtocolTest, RposReplies) {
  const std::vector<uint8_t> good =
      RposBytes(-73.123456789012, 45.5123456789012, 1234.5, 12.25F, 271.5F);
  ASSERT_EQ(good.size(), kRposReplyBytes);
  const auto rpos = ParseRpos(good.data(), good.size());
  ASSERT_TRUE(rpos);
  // The doubles must come back bit for bit, with no narrowing to float on the way.
  EXPECT_EQ(rpos->lonDeg, -73.123456789012);
  EXPECT_EQ(rpos->latDeg, 45.5123456789012);
  EXPECT_EQ(rpos->elevationM, 1234.5);
  EXPECT_EQ(rpos->aglM, 12.25F);
  EXPECT_EQ(rpos->trueHeadingDeg, 271.5F);

  // Extra trailing bytes are accepted, while one byte short of the full layout is refused.
  std::vector<uint8_t> longer = good;
  longer.resize(good.size() + 8);
  EXPECT_TRUE(ParseRpos(longer.data(), longer.size()));
  EXPECT_FALSE(ParseRpos(good.data(), good.size() - 1));
  const auto nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN longitude, a latitude past 90, a longitude past -180 and an infinite height are each
  // refused.
  for (const auto& bad :
       {RposBytes(nan, 0, 0, 0, 0), RposBytes(0, 91.0, 0, 0, 0), RposBytes(-180.5, 0, 0, 0, 0),
        RposBytes(0, 0, 0, std::numeric_limits<float>::infinity(), 0)}) {
    EXPECT_FALSE(ParseRpos(bad.data(), bad.size()));
  }
}

TEST(ProtocolTest, Beacons) {
  // The version field 120105 must read as major 12, and 115101 below as 11.
  const auto good = BeaconBytes(1, 120105, 1, 49000, "hangar-pc");
  const auto beacon = ParseBeacon(good.data(), good.size());
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->XPlaneMajor(), 12);
  EXPECT_EQ(beacon->port, 49000);
  EXPECT_EQ(beacon->computerName, "hangar-pc");
  const auto xp11 = BeaconBytes(1, 115101, 1, 49005, "x");
  ASSERT_TRUE(ParseBeacon(xp11.data(), xp11.size()));
  EXPECT_EQ(ParseBeacon(xp11.data(), xp11.size())->XPlaneMajor(), 11);

  // Each refused beacon differs from the good one in one field: a first field of 2, a third field
  // of 2, port 0, or a version of 12 that is too short to hold a major number.
  const std::vector<std::vector<uint8_t>> refused = {
      BeaconBytes(2, 120105, 1, 49000, "planemaker"),
      BeaconBytes(1, 120105, 2, 49000, "external visual"),
      BeaconBytes(1, 120105, 1, 0, "no port"),
      BeaconBytes(1, 12, 1, 49000, "silly version"),
  };
  for (const auto& b : refused) EXPECT_FALSE(ParseBeacon(b.data(), b.size()));
  // A name without its NUL must not be read past the datagram.
  auto unterminated = BeaconBytes(1, 120105, 1, 49000, "abc", false);
  unterminated.resize(unterminated.size() - 2);
  EXPECT_FALSE(ParseBeacon(unterminated.data(), unterminated.size()));
  // Cut to 21 bytes, even the good beacon is too short to parse.
  EXPECT_FALSE(ParseBeacon(good.data(), 21));
}

// An X-Plane on the same machine whose beacon leaves through the loopback
// interface is found: the listener is a member of the group there too, not
// only on the default interface.
TEST(BeaconTest, HeardThroughLoopbackMulticast) {
  // A port of its own, so that a real X-Plane's beacon cannot interfere.
  const auto port = static_cast<uint16_t>(40000 + (::getpid() % 20000));
  std::string error;
  const std::optional<UdpSocket> listener = UdpSocket::OpenMulticast(kBeaconGroup, port, &error);
  ASSERT_TRUE(listener) << error;

  // The sender picks loopback as its multicast interface, and TTL 0 keeps the datagram on this
  // machine, so the listener hears it only if it joined the group on loopback.
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  const in_addr loopback{htonl(INADDR_LOOPBACK)};
  const unsigned char ttl = 0;
  ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
  ASSERT_EQ(::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(port);
  ASSERT_EQ(::inet_pton(AF_INET, kBeaconGroup, &group.sin_addr), 1);
  const auto beacon = BeaconBytes(1, 120105, 1, 49123, "hangar-pc");
  // Sent three times because UDP may drop a datagram; the send results are ignored and the wait
  // below decides the outcome.
  for (int i = 0; i < 3; ++i) {
    (void)::sendto(sender, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&group),
                   sizeof group);
  }
  ::close(sender);

  // Any copy heard within two seconds must bring back the sender's port and major version
  // unchanged.
  const std::optional<FoundXPlane> found = WaitForBeacon(*listener, std::chrono::seconds(2));
  ASSERT_TRUE(found) << "no beacon heard through loopback";
  EXPECT_EQ(found->beacon.port, 49123);
  EXPECT_EQ(found->beacon.XPlaneMajor(), 12);
}

}  // namespace
}  // namespace fr::xpbridge
