// SPDX-License-Identifier: BSD-2-Clause
// The NTRIP dialogs' status text (dialog status) as the NTRIP client writes it.
#pragma once

#include <string>
#include <string_view>

#include "gnsslink/gnsslink.h"
#include "links/link_table.h"

// Does not block; any thread.
// "Servidor: " with the mount point and format of a downloaded row.
void showDownloadedRow(HWND statusWindow, const char* mountPoint, const char* format);

// The first or the last line of what the caster answered to the calling
// thread's latest exchange on the link, for the diagnostics: every secret
// masked, the Base64 form of the NTRIP credentials too, should the caster
// quote them.
std::string casterFirstLine(const ReceiverLink& link);
std::string casterLastLine(const ReceiverLink& link);
