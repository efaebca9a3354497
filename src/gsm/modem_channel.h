// SPDX-License-Identifier: BSD-2-Clause
// Switches a receiver link between the receiver (the normal state) and the
// GSM modem of its box. The modem keeps its connection while the link is
// returned to the receiver.
//
// Both run on the thread of the NTRIP dialogs with the supervisor paused.
// Each is one sendAndWait (link_io.h): when the box never answers, about
// 32 s on Bluetooth for an extended box (six sends), 58 s for an older one.
#pragma once

#include "links/link_table.h"

// 1 when the box confirmed the switch to the modem, else 0.
int openModemChannel(ReceiverLink& link);
// Returns the link to the receiver; callers go on whatever the box answered.
void closeModemChannel(ReceiverLink& link);
