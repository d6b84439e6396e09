#pragma once
// Which client a connection counts against for the per-address cap. An
// IPv6 host is usually given a whole /64 and may send from any address in
// it, so IPv6 clients are counted per /64; IPv4 ones per address.

#include <sys/socket.h>

#include <string>

namespace tandrel::portal {

// "192.0.2.7", "2001:db8:1:2::/64"; an IPv4 client seen through an IPv6
// socket counts as its IPv4 address.
std::string client_address_key(const sockaddr_storage& addr);

}  // namespace tandrel::portal
