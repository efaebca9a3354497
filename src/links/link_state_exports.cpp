// SPDX-License-Identifier: BSD-2-Clause
// The link-state exports: the link states as numbers, for the application.
#include "links/link_table.h"

int checkBaseStatus() { return baseLink.state.load(); }
int checkRoverStatus() { return roverLink.state.load(); }
