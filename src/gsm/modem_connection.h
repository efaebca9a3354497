// SPDX-License-Identifier: BSD-2-Clause
// From a receiver link to an open TCP connection with the NTRIP caster
// through the box's GSM modem, showing progress in a dialog's status line.
//
// Threads and time: these run on the NTRIP dialogs' thread with the
// supervisor paused and the link's busy flag set. Every step is a sendAndWait
// or a byte read of link_io.h, and a step whose reply never comes ends the
// sequence: a modem that stays silent fails within the channel switch and the
// first step (one to two minutes on Bluetooth). A modem that answers
// each step only at its last resend holds the call for the number of its
// steps times 58 s; nothing else waits longer (the activation wait of the
// "AT#" set ends after kGprsActivationWaitMs however much the modem sends).
#pragma once

#include <string_view>

#include "gnsslink/gnsslink.h"
#include "gsm/dialog_status.h"
#include "links/link_table.h"

constexpr int kModemTimeoutResult = 1460;  // failed by a time-out
// How long (library milliseconds) the "AT#" set waits for the activation
// message after "AT#CONNECTIONSTART" however much else the modem sends.
constexpr int64_t kGprsActivationWaitMs = 60000;

// Switches the link to the modem, configures GPRS, shows the signal quality
// and opens the caster's TCP connection with the command set the modem's
// version asks for. 1: connected, the link left in the modem's data mode
// (the caller closes the channel when done); 0 or kModemTimeoutResult:
// failed, the channel already closed. statusWindow's control 1022 gets the
// status texts.
int openModemConnection(ReceiverLink& link, HWND statusWindow);

// The two TCP procedures, entered with the link on the modem and GPRS
// attached. Same results as openModemConnection (openTcpWip never times out).
int openTcpWip(ReceiverLink& link, HWND statusWindow);
int openTcpAtHash(ReceiverLink& link, HWND statusWindow);
