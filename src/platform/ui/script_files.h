// SPDX-License-Identifier: BSD-2-Clause
// The script front end's two files: the script, read whole, and the
// transcript, made or emptied for the run. Neither may hold up the dialogs'
// thread or the library's unload, so a FIFO, a device or a link in their
// place is refused at once rather than opened.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

constexpr size_t kMaxScriptBytes = 1 << 20;

// Reads the whole script, a regular file of at most kMaxScriptBytes, in one
// go. The problem to report ("cannot be read: ...", "is not a regular file"
// ...), or empty; text is empty after a problem.
std::string readScriptFile(const std::string& path, std::string& text);

// Opens the transcript, a regular file made or emptied for this run, private
// to the user (it shows the user names typed). nullptr, with why, when it is
// anything else or cannot be written.
FILE* openTranscript(const std::string& path, std::string& why);

// Whether something exists at path: a script that is removed withdraws it.
bool scriptFileExists(const std::string& path);
