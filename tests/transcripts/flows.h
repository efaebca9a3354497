// SPDX-License-Identifier: BSD-2-Clause
// The flows that the transcripts record and replay, on the base link (the
// header's "flow"): the recorder runs them against gnssbox-sim (and a
// caster), the replay test against the recorded box.
// - "NTRIP": on a connected link, the source-table download in the main
//   NTRIP dialog, then the stream request for the transcript's mount point
//   in the mount-point dialog, as those dialogs run them;
// - "link start-up": the supervisor's first rounds on a link assigned to a
//   Bluetooth box: the connect and the receiver's set-up.
#pragma once

#include <cstdint>

#include "links/link_table.h"
#include "transcript.h"

constexpr const char* kNtripFlow = "NTRIP";
constexpr const char* kStartUpFlow = "link start-up";

struct NtripFlowResult {
    int download = 0;  // 1 when the table came, 0 when not
    int rows = 0;      // of the table
    int stream = 0;    // startCorrectionStream's result
};

// The connection parameters as the header keeps them ("caster", "ntrip
// user", "ntrip password", "operator"), and the box's status-line form
// ("status line": extended or nine), set for the flow.
void setFlowParameters(const Transcript& transcript);
NtripFlowResult runNtripFlow(const Transcript& transcript);
// The link's state after the rounds; the supervisor opens the serial port.
LinkState runLinkStartUp(uint64_t boxAddress);
