// SPDX-License-Identifier: BSD-2-Clause
// What the diagnostics say about the modem and NTRIP exchanges: the failing
// step with its command and the last reply seen, with every secret of the
// connection parameters masked.
#pragma once

#include <string>
#include <string_view>

#include "links/link_io.h"
#include "links/link_table.h"

// The command of the exchange, and its reply bytes from their start or up to
// their end, with the operator's user and password, the NTRIP user, password
// and credentials, and also (when not empty) the other secret, replaced by
// "****" wherever they occur, and also the part of a secret left where the
// kept bytes were cut.
std::string maskedSent(const LinkExchange& exchange);
std::string maskedReplyStart(const LinkExchange& exchange, std::string_view otherSecret = {});
std::string maskedReplyEnd(const LinkExchange& exchange, std::string_view otherSecret = {});

// The last line that is not empty of the reply bytes (without its line end),
// or of the part after the last line end when nothing follows it.
std::string lastReplyLine(std::string_view reply);
// The first line that is not empty of the reply bytes.
std::string firstReplyLine(std::string_view reply);

// An error line: the modem step that shows failureText failed on the link,
// with the command of the calling thread's latest exchange and its reply.
void reportModemStepFailure(const ReceiverLink& link, std::u16string_view failureText, int result);
// A debug line: the command of the latest exchange was answered.
void reportModemStepDone(const ReceiverLink& link);

// "base" or "rover".
const char* linkName(const ReceiverLink& link);
