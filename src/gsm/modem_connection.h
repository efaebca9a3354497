// From a receiver link to an open TCP connection with the NTRIP caster
// through the box's GSM modem, showing progress in a dialog's status line.
#pragma once

#include <string_view>

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"

constexpr int kModemTimeoutResult = 1460;  // failed by a time-out
constexpr int kStatusLineControl = 1022;
// The signal-quality pictures of the main NTRIP dialog, from no bar to four.
constexpr int signalBitmaps[] = {1030, 1031, 1032, 1033, 1034};

// The text in control 1022 of the dialog, then a repaint, so it shows while
// the dialog's thread goes on working.
void showStatus(HWND statusWindow, std::u16string_view text);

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
