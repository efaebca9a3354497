// SPDX-License-Identifier: BSD-2-Clause
#include "gsm/step_report.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "platform/diagnostics.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace {

// The same four characters whatever the secret's length, so the log does not tell how long it was.
constexpr std::string_view kMask = "****";

// Longest first, so that no part of a longer secret is left beside a shorter
// one that it contains.
std::vector<std::string_view> secrets(std::string_view otherSecret) {
    std::string_view credentials = connectionParams.credentialsSet ? fieldText(connectionParams.credentials) : "";
    size_t colon = credentials.find(':');
    std::vector<std::string_view> all = {fieldText(connectionParams.operatorUser),
                                         fieldText(connectionParams.operatorPassword), credentials, otherSecret};
    // The halves are masked on their own too, split at the first colon: "ann:pw:1" adds "ann" and
    // "pw:1".
    if (colon != std::string_view::npos) {
        all.push_back(credentials.substr(0, colon));
        all.push_back(credentials.substr(colon + 1));
    }
    // maskText relies on this: with an empty secret its size() - 1 would wrap around and substr
    // would throw.
    std::erase_if(all, [](std::string_view s) { return s.empty(); });
    std::sort(all.begin(), all.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return all;
}

// "\"" + text + "\"", or "nothing" for no text.
std::string quoted(const std::string& text) { return text.empty() ? "nothing" : "\"" + text + "\""; }

bool lineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

namespace {

// The text with each secret replaced by the mask, built without ever
// copying a secret: where the text was cut from something longer, also the
// end of a secret it starts with (cutAtStart) and the start of one it ends
// with (cutAtEnd).
std::string maskText(std::string_view text, std::string_view otherSecret, bool cutAtStart, bool cutAtEnd) {
    const std::vector<std::string_view> all = secrets(otherSecret);
    std::string out;
    size_t i = 0;
    for (std::string_view secret : all) {
        // k is the length of a secret's tail, tried from the longest down; whole secrets are left
        // to the loop below. The bound k > i keeps the longest tail found over the secrets. With
        // the secret "secret" and a text starting "ret" before a line end, 5 and 4 fail, 3 matches
        // and the copy starts after "ret".
        for (size_t k = std::min(secret.size() - 1, text.size()); cutAtStart && k > i; --k) {
            if (text.starts_with(secret.substr(secret.size() - k))) i = k;
        }
    }
    if (i > 0) out += kMask;
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        size_t hit = 0;
        for (std::string_view secret : all) {
            // The second case applies only near the end of a cut text: a last "sec" is masked for
            // "secret", and so is a single last character that equals a secret's first one.
            if (rest.starts_with(secret) || (cutAtEnd && rest.size() < secret.size() && secret.starts_with(rest))) {
                // Limited to what is left, so i never passes the end of the text.
                hit = std::min(secret.size(), rest.size());
                break;
            }
        }
        if (hit > 0) {
            out += kMask;
            i += hit;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::string maskedSent(const LinkExchange& exchange) {
    // The record keeps the command from its beginning, so only its end can be cut.
    return maskText({exchange.sent, exchange.sentLength}, {}, false, exchange.sentCut);
}

std::string maskedReplyStart(const LinkExchange& exchange, std::string_view otherSecret) {
    // replyBytes counts what was received, not what was kept; a higher count means that the kept
    // start breaks off early.
    return maskText({exchange.replyStart, exchange.replyStartLength}, otherSecret, false,
                    exchange.replyBytes > exchange.replyStartLength);
}

std::string maskedReplyEnd(const LinkExchange& exchange, std::string_view otherSecret) {
    // Here the kept bytes run up to the last one received, so the cut is at their start.
    return maskText({exchange.replyEnd, exchange.replyEndLength}, otherSecret,
                    exchange.replyBytes > exchange.replyEndLength, false);
}

std::string lastReplyLine(std::string_view reply) {
    // Scans backwards past the closing line ends, then to the one before the line: "\r\nOK\r\n"
    // gives "OK". A reply of line ends alone gives an empty text.
    size_t end = reply.size();
    while (end > 0 && lineEnd(reply[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !lineEnd(reply[start - 1])) --start;
    return std::string(reply.substr(start, end - start));
}

std::string firstReplyLine(std::string_view reply) {
    size_t start = 0;
    while (start < reply.size() && lineEnd(reply[start])) ++start;
    // A line that has no line end yet is returned as far as it goes.
    size_t end = start;
    while (end < reply.size() && !lineEnd(reply[end])) ++end;
    return std::string(reply.substr(start, end - start));
}

const char* linkName(const ReceiverLink& link) { return linkIndex(link) == 0 ? "base" : "rover"; }

void reportModemStepFailure(const ReceiverLink& link, std::u16string_view failureText, int result) {
    if (!logLevelOn(LogLevel::Error)) return;
    // The record belongs to the calling thread, so this must run on the thread that made the
    // exchange.
    const LinkExchange& exchange = lastExchange(link);
    // The reply is masked before its last line is taken, because the cut that may split a secret
    // is at the start of the kept bytes, not of that line.
    logEvent(LogLevel::Error, "gsm",
             std::string(linkName(link)) + " modem step failed with \"" + utf16ToUtf8(failureText) + "\"" +
                 (result == kModemTimeoutResult ? " (time-out)" : "") + ": command " +
                 quoted(maskedSent(exchange)) + ", last reply seen " +
                 quoted(lastReplyLine(maskedReplyEnd(exchange))));
}

void reportModemStepDone(const ReceiverLink& link) {
    // Tested first, so that no masking is done while debug lines are off.
    if (!logLevelOn(LogLevel::Debug)) return;
    logEvent(LogLevel::Debug, "gsm",
             std::string(linkName(link)) + " modem step done: command " + quoted(maskedSent(lastExchange(link))));
}
