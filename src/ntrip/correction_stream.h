// Requests a mount point's stream from the caster through the GSM modem and
// hands the receiver over to take its RTK corrections from it.
#pragma once

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"

constexpr int kMaxMountPointName = 50;

// 1 when the caster accepted the request (the receiver commands follow,
// whatever their replies), else 0. formatKeyword is the receiver's input
// format word: "RTCMV3", "CMR" or "RTCM". busy is 1 from the modem
// connection to the end.
int startCorrectionStream(ReceiverLink& link, const char* mountPoint, HWND statusWindow,
                          const char* formatKeyword);
