#pragma once
// What each connection the portal's front takes may hold and for how long.

#include <chrono>
#include <cstddef>

namespace tandrel::portal {

struct ConnectionLimits {
  // From accept to the last byte of the answer, whatever the connection
  // waits for.
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
  // From accept to the end of the request head, TLS handshake included.
  std::chrono::milliseconds head_deadline{std::chrono::seconds(5)};
  // From the end of the head to the end of its declared body: this, and
  // body_time_per_64k more for each 64 KiB declared, so a large body on a
  // slow line has the time it needs and a dripped small one does not.
  std::chrono::milliseconds body_deadline{std::chrono::seconds(5)};
  std::chrono::milliseconds body_time_per_64k{std::chrono::seconds(1)};
  // Longest time without progress for any one read or write.
  std::chrono::milliseconds idle{std::chrono::seconds(5)};
  std::size_t workers = 32;
  // Threads reading and writing connections (TLS handshakes included); 0:
  // one per core, at least two.
  std::size_t front_threads = 0;
  // Connections open at once, whatever they are at (handshake, head, body,
  // waiting for or in a worker, answer, closing): each holds one descriptor
  // and nothing else does, so the front needs this many descriptors beside
  // a few of its own. With every place taken, a new connection gets one
  // only when an idle connection gives its own up (or one of a client
  // holding far more places than the newcomer's); see PlaceIndex.
  std::size_t backlog = 1024;
  // Bytes of declared bodies over 64 KiB being read at once; past it, or
  // past a client's part of it, further such bodies wait unread (their
  // senders stall) until room is made (see ByteBudget).
  std::size_t body_budget = std::size_t{32} << 20;
  // Bytes the front holds of heads and of bodies up to 64 KiB, from the
  // first byte read until the worker's answer is back. Past it, the client
  // share holding the most gives up a connection for the one that needs
  // more, or that one is closed (see ByteBudget).
  std::size_t held_budget = std::size_t{64} << 20;
  // Exchanges one client address (IPv6: one /64) may have open at once,
  // from accept to the last byte of the answer; more connections are closed
  // at accept. 0: no cap (a reverse proxy in front that makes every
  // connection from its own address may need it raised).
  std::size_t per_address = 8;
};

// At a stop, what a worker has taken still has this long to be answered.
inline constexpr std::chrono::seconds kStopGrace{1};

}  // namespace tandrel::portal
