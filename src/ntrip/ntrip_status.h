// The status line of the NTRIP dialogs as the NTRIP client writes it.
#pragma once

#include <string>
#include <string_view>

#include "gnsslink/gnsslink.h"

// Does not block; any thread.
// "Servidor: " with the mount point and format of a downloaded row.
void showDownloadedRow(HWND statusWindow, const char* mountPoint, const char* format);

// The Base64 form of the stored NTRIP credentials, as the stream request
// sends them; empty when none are stored. The diagnostics mask it too, should
// a caster quote it.
std::string encodedNtripCredentials();
