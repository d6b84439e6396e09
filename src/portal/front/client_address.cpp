/*
 * Turns a peer's socket address into the text key it counts under: IPv4 and IPv4-mapped addresses
 * as dotted IPv4, other IPv6 ones as a prefix with its bit length, other families as empty.
 */
#include "portal/front/client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tandrel::portal {
namespace {

// The IPv4 address, or the IPv6 prefix of `prefix_bytes` bytes with its
// length ("/64"); empty for other families.
std::string key_of(const sockaddr_storage& addr, std::size_t prefix_bytes) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
  }
  if (addr.ss_family != AF_INET6) return {};
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    return text;
  }
  // The bytes past the prefix stay zero, so every address in one /64 (8 bytes) or one /48 (6
  // bytes) prints as the same key.
  in6_addr prefix{};
  std::memcpy(prefix.s6_addr, a.s6_addr, prefix_bytes);
  ::inet_ntop(AF_INET6, &prefix, text, sizeof text);
  return std::string(text) + "/" + std::to_string(prefix_bytes * 8);
}

}  // namespace

std::string client_address_key(const sockaddr_storage& addr) {
  return key_of(addr, 8);
}

std::string client_share_key(const sockaddr_storage& addr) {
  return key_of(addr, 6);
}

}  // namespace tandrel::portal
