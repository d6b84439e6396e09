// Arithmetic modulo p = 2^255 - 19 on four 64-bit limbs, just enough for
// Euler's criterion. Variable time is fine: the input is a public key.

#include "managed/edwards_point.hpp"

namespace tandrel::managed {

namespace {

__extension__ typedef unsigned __int128 u128;
using Fe = std::array<std::uint64_t, 4>;  // little-endian limbs, any value below 2^256

constexpr Fe kP = {0xffffffffffffffedull, 0xffffffffffffffffull, 0xffffffffffffffffull,
                   0x7fffffffffffffffull};
// d = -121665 / 121666 mod p
constexpr Fe kD = {0x75eb4dca135978a3ull, 0x00700a4d4141d8abull, 0x8cc740797779e898ull,
                   0x52036cee2b6ffe73ull};
constexpr Fe kOne = {1, 0, 0, 0};

bool at_least(const Fe& a, const Fe& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[static_cast<std::size_t>(i)] != b[static_cast<std::size_t>(i)]) {
      return a[static_cast<std::size_t>(i)] > b[static_cast<std::size_t>(i)];
    }
  }
  return true;
}

Fe sub_raw(const Fe& a, const Fe& b) {
  Fe r{};
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<std::uint64_t>(d);
    borrow = static_cast<std::uint64_t>(d >> 64) & 1;
  }
  return r;
}

// The representative below p (2^256 < 3p, so two subtractions suffice).
Fe canonical(Fe a) {
  while (at_least(a, kP)) a = sub_raw(a, kP);
  return a;
}

// Adds c * 38 (2^256 = 38 mod p) into a, folding the carry until it is gone.
Fe fold(Fe a, std::uint64_t c) {
  while (c != 0) {
    u128 acc = static_cast<u128>(a[0]) + static_cast<u128>(c) * 38;
    a[0] = static_cast<std::uint64_t>(acc);
    for (std::size_t i = 1; i < 4; ++i) {
      acc = (acc >> 64) + a[i];
      a[i] = static_cast<std::uint64_t>(acc);
    }
    c = static_cast<std::uint64_t>(acc >> 64);
  }
  return a;
}

Fe add(const Fe& a, const Fe& b) {
  Fe r{};
  u128 acc = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    acc = (acc >> 64) + a[i] + b[i];
    r[i] = static_cast<std::uint64_t>(acc);
  }
  return fold(r, static_cast<std::uint64_t>(acc >> 64));
}

Fe mul(const Fe& a, const Fe& b) {
  std::array<std::uint64_t, 8> t{};
  for (std::size_t i = 0; i < 4; ++i) {
    u128 carry = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const u128 cur = static_cast<u128>(a[i]) * b[j] + t[i + j] + carry;
      t[i + j] = static_cast<std::uint64_t>(cur);
      carry = cur >> 64;
    }
    t[i + 4] = static_cast<std::uint64_t>(carry);
  }
  // low + 38 * high
  Fe r{};
  u128 acc = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    acc = (acc >> 64) + t[i] + static_cast<u128>(t[i + 4]) * 38;
    r[i] = static_cast<std::uint64_t>(acc);
  }
  return fold(r, static_cast<std::uint64_t>(acc >> 64));
}

// a^((p-1)/2): 1 for a non-zero square, p-1 for a non-square.
Fe legendre(const Fe& a) {
  // (p-1)/2 = 2^254 - 10: bits 254..0 are all ones except bits 0 and 3.
  Fe result = kOne;
  for (int bit = 253; bit >= 0; --bit) {
    result = mul(result, result);
    if (bit != 0 && bit != 3) result = mul(result, a);
  }
  return canonical(result);
}

}  // namespace

bool decodes_as_edwards_point(const std::array<std::uint8_t, 32>& bytes) {
  Fe y{};
  for (std::size_t i = 0; i < 32; ++i) {
    y[i / 8] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 8));
  }
  y[3] &= 0x7fffffffffffffffull;  // the top bit is the sign of x
  const Fe yy = canonical(mul(y, y));
  // u = y^2 - 1, v = d y^2 + 1; v is never 0 since d is not a square.
  const Fe u = at_least(yy, kOne) ? sub_raw(yy, kOne) : sub_raw(kP, kOne);
  const Fe v = add(mul(kD, yy), kOne);
  if (u == Fe{}) return true;  // x = 0
  // u / v is a square exactly when u * v is.
  return legendre(mul(u, v)) == kOne;
}

}  // namespace tandrel::managed
