// SPDX-License-Identifier: BSD-2-Clause
#include "sky.h"

#include <algorithm>

namespace {
// Lends the leading rows of one constant table, so row order decides which satellites a small
// count shows. The span copies nothing and points at static storage.
constexpr SatelliteView kSky[kMaxSatellites] = {
    {5, 72, 40, 48},  {13, 55, 300, 46}, {15, 41, 120, 44}, {18, 33, 210, 42},
    {20, 25, 75, 40}, {21, 64, 180, 47}, {24, 17, 330, 37}, {26, 12, 250, 35},
    {29, 48, 15, 45}, {10, 8, 100, 33},  {2, 4, 160, 30},   {12, 3, 280, 28},
};
}

std::span<const SatelliteView> satellitesInView(int count) {
    return std::span<const SatelliteView>(
        kSky, static_cast<size_t>(std::clamp(count, 0, kMaxSatellites)));
}
