// SPDX-License-Identifier: BSD-2-Clause
// The contents of the receiver's logs, built from its setup (static position,
// satellites), its state (undulation, elevation cut-off, fixed position) and
// the time of the log.
#pragma once

#include <chrono>
#include <string>

#include "receiver_state.h"

using WallTime = std::chrono::system_clock::time_point;

// Satellites at or above the elevation cut-off; a fix needs four.
int satellitesUsed(const ReceiverSetup& setup, const ReceiverState& state);
bool hasFix(const ReceiverSetup& setup, const ReceiverState& state);

// Corrections from a reference station, as the receiver's GGA reports them:
// RTK fixed or float, or code corrections only (DGPS).
struct RtkStatus {
    enum class Solution { None, Fixed, Float, Dgps } solution = Solution::None;
    double ageS = 0;    // age of the corrections
    int stationId = 0;  // the reference station's identifier
};

// The text of one log as written on port, sentence framing and line end
// included. Empty for REFSTATION, which the receiver only writes while it
// receives corrections from a reference station.
std::string buildLog(LogMessage message, ReceiverPort port, const ReceiverSetup& setup,
                     const ReceiverState& state, WallTime when, const RtkStatus& rtk = {});
