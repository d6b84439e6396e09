/*
 * Turns a peer address into its connection-count key: IPv4 or IPv4-mapped as the address, other
 * IPv6 as its /64, any other family as empty.
 */
#include "portal/client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tandrel::portal {

std::string client_address_key(const sockaddr_storage& addr) {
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
  in6_addr prefix{};
  // Only the first 8 bytes are kept and the rest stay zero, so every address in one /64 gives the
  // same text.
  std::memcpy(prefix.s6_addr, a.s6_addr, 8);
  ::inet_ntop(AF_INET6, &prefix, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace tandrel::portal
