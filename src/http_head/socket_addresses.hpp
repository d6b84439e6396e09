#pragma once
// The two ends of a connected socket as text and port, the way httplib's
// streams report them to its request handlers.

#include <string>

namespace tandrel::http_head {

// Leave `ip` as it is and `port` 0 when the socket has no such address.
void peer_ip_and_port(int fd, std::string& ip, int& port);
void local_ip_and_port(int fd, std::string& ip, int& port);

}  // namespace tandrel::http_head
