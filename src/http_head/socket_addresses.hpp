#pragma once
// The two ends of a connected socket as text and port, the way httplib's
// streams report them to its request handlers.

#include <sys/socket.h>

#include <string>

namespace tandrel::http_head {

// The address as text (empty and port 0 for a family other than IPv4/IPv6).
void address_ip_and_port(const sockaddr_storage& addr, std::string& ip, int& port);

// Leave `ip` as it is and `port` 0 when the socket has no such address.
void peer_ip_and_port(int fd, std::string& ip, int& port);
void local_ip_and_port(int fd, std::string& ip, int& port);

}  // namespace tandrel::http_head
