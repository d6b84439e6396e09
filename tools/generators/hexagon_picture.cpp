#include "hexagon_picture.hpp"

#include <cmath>

namespace tandrel::generators {
namespace {

struct Rgba {
  double r, g, b, a;
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kOutline{138, 138, 138, 1};
constexpr Rgba kDark{11, 11, 12, 1};
constexpr Rgba kLight{247, 246, 244, 1};
constexpr Rgba kOrange{240, 168, 48, 1};

// Geometry in units of the picture size, so every size draws the same shape.
constexpr double kRadius = 28.0 / 64;     // centre to the left and right points
constexpr double kStroke = 3.5 / 64;      // outline width
constexpr double kDiscRadius = 6.0 / 64;  // orange disc

// Signed distance to the hexagon's edge (negative inside), for a hexagon
// centred at the origin with points on the x axis.
double hexagon_distance(double x, double y) {
  const double apothem = kRadius * std::sqrt(3.0) / 2;
  const double px = std::fabs(x), py = std::fabs(y);
  const double slanted = px * std::sqrt(3.0) / 2 + py / 2;
  return std::fmax(py - apothem, slanted - apothem);
}

Rgba sample(double x, double y, bool filled) {
  const double d = hexagon_distance(x, y);
  if (std::fabs(d) <= kStroke / 2) return kOutline;
  if (d > 0 || !filled) return kClear;
  if (std::hypot(x, y) <= kDiscRadius) return kOrange;
  return x < 0 ? kDark : kLight;
}

}  // namespace

std::vector<std::uint8_t> draw_hexagon(int size, bool filled) {
  constexpr int kSub = 4;
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = (px + (sx + 0.5) / kSub) / size - 0.5;
          const double y = (py + (sy + 0.5) / kSub) / size - 0.5;
          const Rgba c = sample(x, y, filled);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      const auto channel = [&](double sum) {
        return static_cast<std::uint8_t>(a > 0 ? std::lround(sum / a) : 0);
      };
      pixels.push_back(channel(r));
      pixels.push_back(channel(g));
      pixels.push_back(channel(b));
      pixels.push_back(static_cast<std::uint8_t>(std::lround(a * 255 / (kSub * kSub))));
    }
  }
  return pixels;
}

}  // namespace tandrel::generators
