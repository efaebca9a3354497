// SPDX-License-Identifier: BSD-2-Clause
// What the library says of itself to an NTRIP caster.
#pragma once

constexpr const char* kNtripUserAgentLine = "User-Agent: NTRIP gnsslink/1.0\r\n";

// The lines of the two requests that do not change. Casters have been seen to
// accept exactly these, the blank and the tab included.
constexpr const char* kSourceTableRequestLine = "GET / HTTP/1.0\r\n";
constexpr const char* kAcceptLine = "Accept: */* \r\n";
constexpr const char* kConnectionLine = "Connection: close\t\r\n";
constexpr const char* kRequestEnd = "\r\n";
constexpr const char* kStreamAccepted = "ICY 200 OK\r\n";

// The pause after each line of a request sent through the modem.
constexpr int kRequestPauseMs = 300;

constexpr int kMaxStreamMountPoint = 50;
constexpr int kMaxCredentials = 99;
// One composed request line. It holds the authorization line of the longest
// credentials (99 characters, 132 in Base64) whole.
constexpr int kRequestLineBytes = 160;

// Plain text work: none of these blocks; any thread.
// 1 when the name can be requested: 1 to 50 characters, none of them a
// control character, a blank or "?", which would change the request line.
int mountPointRequestable(const char* mountPoint);

// "GET /", the mount point and " HTTP/1.0\r\n". 0, with an empty line, when
// the name cannot be requested.
int composeStreamRequestLine(char (&line)[kRequestLineBytes], const char* mountPoint);

// "Authorization: Basic ", the Base64 form of credentials and "\r\n". 0, with
// an empty line, for missing or too long credentials or when memory runs out.
// The Base64 text is made and wiped in secret memory; the line is the
// caller's to keep as secret.
int composeAuthorizationLine(char (&line)[kRequestLineBytes], const char* credentials);
