// SPDX-License-Identifier: BSD-2-Clause
// The satellites a simulated receiver sees: a fixed sky, the same at every
// site, so that logs are predictable.
#pragma once

#include <span>

struct SatelliteView {
    int prn;
    int elevation;  // degrees
    int azimuth;    // degrees
    int snr;        // dB-Hz
};

constexpr int kMaxSatellites = 12;

// The first count satellites of the sky (count is clamped to 0..12).
std::span<const SatelliteView> satellitesInView(int count);
