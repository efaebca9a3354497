// SPDX-License-Identifier: BSD-2-Clause
// Files on the storage card. Paths are the device's own, "\Storage Card\...",
// mapped to $GNSSLINK_STORAGE_CARD; no other path can be opened and folders
// are never created. A file that cannot be opened because its folder is
// missing, or for any reason but its own absence, is a warning of the
// diagnostics.
#pragma once

#include <cstdint>
#include <string>

using FileHandle = int32_t;
constexpr FileHandle kNoFile = -1;

// Opens an existing file for reading only, so that a write-protected card
// still reads. kNoFile when it cannot.
FileHandle fileOpenExisting(const char* devicePath);
// Creates a file that replaces any old one. The new content becomes visible
// whole, at fileClose; until then the old file stays as it was, so a power
// loss never leaves a half-written file. kNoFile when it cannot be created.
FileHandle fileCreateAlways(const char* devicePath);
// Bytes read (0 at the end), -1 on failure.
int fileRead(FileHandle file, void* buffer, int count);
// Bytes written, -1 on failure.
int fileWrite(FileHandle file, const void* data, int count);
// Closes the file; for a created file, puts it in place. False when that
// failed (the old file then stays).
bool fileClose(FileHandle file);
// The file's size in bytes, and the offset of its next read; -1 on failure.
int64_t fileSize(FileHandle file);
int64_t filePosition(FileHandle file);

// The host path a device path maps to, or the empty text when it maps to
// none (outside the storage card, or a ".." part).
std::string hostPathFor(const char* devicePath);
