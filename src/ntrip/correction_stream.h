// SPDX-License-Identifier: BSD-2-Clause
// Requests a mount point's stream from the caster through the GSM modem and
// hands the receiver over to take its RTK corrections from it.
#pragma once

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"

constexpr int kMaxMountPointName = 50;

// 1 when the caster accepted the request (the receiver commands follow,
// whatever their replies), else 0. formatKeyword is the receiver's input
// format word: "RTCMV3", "CMR" or "RTCM". busy is 1 from the modem
// connection to the end. Runs on the NTRIP dialogs' thread with the
// supervisor paused; it takes openModemConnection's time (modem_connection.h),
// six 300 ms pauses, one sendAndWait for the caster's answer (up to about
// 58 s on Bluetooth) and the receiver's four commands, each a sendAndWait.
int startCorrectionStream(ReceiverLink& link, const char* mountPoint, HWND statusWindow,
                          const char* formatKeyword);
