#pragma once
// Which client a connection counts against. An IPv6 host is usually given a
// whole /64 and may send from any address in it, so the per-address cap
// counts IPv6 clients per /64; IPv4 ones per address. A site or a rented
// server may hold a /48 (or a /56 of it), so room is shared out per /48.

#include <sys/socket.h>

#include <string>

namespace tandrel::portal {

// For the per-address cap: "192.0.2.7", "2001:db8:1:2::/64"; an IPv4 client
// seen through an IPv6 socket counts as its IPv4 address.
std::string client_address_key(const sockaddr_storage& addr);

// For sharing out places and the body budget: "192.0.2.7",
// "2001:db8:1::/48".
std::string client_share_key(const sockaddr_storage& addr);

}  // namespace tandrel::portal
