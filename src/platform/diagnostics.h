// SPDX-License-Identifier: BSD-2-Clause
// The library's diagnostics: one line per event about trouble or a change of
// a link, with its time, level and subsystem, sent where GNSSLINK_LOG says
// (stderr, the default; journal; file:PATH; off) when its level is at least
// as severe as GNSSLINK_LOG_LEVEL (error, warning, the default; info; debug).
//
// Line form (standard error and files):
//   2023-11-14T22:13:20.000Z gnsslink warning links: the text
// The time is UTC on the library clock. Control characters and bytes that
// are not UTF-8 in the text are written as \r, \n, \t or \xHH, so an event
// is always one line. A line that was written less than a minute ago (on the
// library clock) is not written again; when it is, it says how often it was
// held back.
//
// Callers never pass a password, a user name or any other secret: the texts
// name what failed, not the values involved.
#pragma once

#include <string_view>

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// Writes one event when its level is on. Any thread; never blocks on a slow
// reader of the file sink (a pipe that is full drops the line).
void logEvent(LogLevel level, std::string_view subsystem, std::string_view text);

// Whether events of the level are written now: lets a caller skip building
// a text that would be dropped.
bool logLevelOn(LogLevel level);

// Reads GNSSLINK_LOG and GNSSLINK_LOG_LEVEL again, closes the old sink and
// forgets the lines written so far (so that they may be written at once
// again). The first event configures the service if nothing did before.
void configureDiagnostics();
// Closes the file sink, so that an unloaded library holds no descriptor; a
// later event configures the service again.
void stopDiagnostics();
