/*
 * Turns a socket's peer or local address into text and a port, looked up with getpeername or
 * getsockname and formatted with inet_ntop for IPv4 and IPv6.
 */
#include "http_head/socket_addresses.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tandrel::http_head {

void address_ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  // Reset first so a family other than IPv4 or IPv6 leaves port 0 and, through the empty buffer,
  // an empty ip.
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

namespace {

template <class Lookup>
void lookup_address(int fd, Lookup lookup, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Set before the lookup so a failed call reports port 0 while ip keeps what the caller held.
  port = 0;
  if (lookup(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    address_ip_and_port(addr, ip, port);
}

}  // namespace

void peer_ip_and_port(int fd, std::string& ip, int& port) {
  lookup_address(fd, ::getpeername, ip, port);
}

void local_ip_and_port(int fd, std::string& ip, int& port) {
  lookup_address(fd, ::getsockname, ip, port);
}

}  // namespace tandrel::http_head
