// SPDX-License-Identifier: BSD-2-Clause
// The pairing file: which devices are the base and the rover, whether each is
// on cable, and the names under which they were listed. 72 bytes,
// little-endian, no header.
#pragma once

constexpr const char* kPairingFilePath = "\\Storage Card\\Program Files\\VarnelGPS\\btaddrs";
constexpr int kPairingFileBytes = 72;

// Both are called on one thread at a time: start-up, or the device dialog on
// the application's thread. They block only for the file's I/O.
// Reads the file into both link records and derives their states from it.
// When the file cannot be opened, both names become empty and nothing else
// changes. A short file fills the fields from its start as far as it goes.
void readPairingFile();

// Writes both link records' pairing fields, replacing the file whole. False
// when the file could not be written (the old one then stays).
bool writePairingFile();
