// What a client counts against for the per-address cap and for its share.
#include "portal/front/client_address.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/socket_address.hpp"

namespace tandrel::portal {
namespace {

using test::address_of;

TEST(ClientAddress, IPv6CountsPerSlash64AndIPv4PerAddress) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:eeee:dddd:cccc", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
  };
  for (const auto& [address, key] : cases) {
    EXPECT_EQ(client_address_key(address_of(address)), key) << address;
  }
}

// Room and the body budget are shared out per /48 (a site, or a host given
// a /56 of /64s); IPv4 still per address.
TEST(ClientAddress, SharesAreIPv6Slash48sAndIPv4Addresses) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2::1", "2001:db8:1::/48"},
      {"2001:db8:1:ff00::1", "2001:db8:1::/48"},
      {"2001:db8:2:2::1", "2001:db8:2::/48"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
  };
  for (const auto& [address, key] : cases) {
    EXPECT_EQ(client_share_key(address_of(address)), key) << address;
  }
}

}  // namespace
}  // namespace tandrel::portal
