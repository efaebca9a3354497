// SPDX-License-Identifier: BSD-2-Clause
// The thirteen functions of gnsslink.h, defined, so that clang for an MSVC
// target shows how MSVC decorates their names (msvc_mangling_test.sh).
#include "gnsslink/gnsslink.h"

void DllLoad() {}
void DllUnload() {}
int checkBaseStatus() { return 0; }
int checkRoverStatus() { return 0; }
void BSendCmd(char*) {}
void RSendCmd(char*) {}
void clearBaseBuffer() {}
int BSetCommand(char*) { return 1; }
int RSetCommand(char*) { return 1; }
int BRead(char*, int) { return 0; }
int RRead(char*, int) { return 0; }
int selectDevices(HWND) { return 0; }
int configureNtrip(HWND, int) { return 0; }
