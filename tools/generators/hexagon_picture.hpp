#pragma once
// The program's one picture, drawn at any size: a hexagon with flat top and
// bottom and points left and right, outlined in grey (138,138,138) on a
// transparent ground. Unfilled it is the Personal status-bar picture; filled
// (left half near-black, right half off-white, an orange disc at the centre)
// it is the Work picture, the window icon and the bundle's icons. Edges are
// soft: each pixel averages 4x4 samples (straight alpha).
#include <cstdint>
#include <vector>

namespace tandrel::generators {

// size x size pixels, RGBA, row by row from the top.
std::vector<std::uint8_t> draw_hexagon(int size, bool filled);

}  // namespace tandrel::generators
