#include "gsm/step_report.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "platform/diagnostics.h"
#include "platform/utf.h"

namespace {

constexpr std::string_view kMask = "****";

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    return {field, strnlen(field, N)};
}

// Longest first, so that no part of a longer secret is left beside a shorter
// one that it contains.
std::vector<std::string_view> secrets(std::string_view otherSecret) {
    std::string_view credentials = connectionParams.credentialsSet ? fieldText(connectionParams.credentials) : "";
    size_t colon = credentials.find(':');
    std::vector<std::string_view> all = {fieldText(connectionParams.operatorUser),
                                         fieldText(connectionParams.operatorPassword), credentials, otherSecret};
    if (colon != std::string_view::npos) {
        all.push_back(credentials.substr(0, colon));
        all.push_back(credentials.substr(colon + 1));
    }
    std::erase_if(all, [](std::string_view s) { return s.empty(); });
    std::sort(all.begin(), all.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    return all;
}

// "\"" + text + "\"", or "nothing" for no text.
std::string quoted(const std::string& text) { return text.empty() ? "nothing" : "\"" + text + "\""; }

bool lineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string maskSecrets(std::string_view text, std::string_view otherSecret) {
    std::string out(text);
    for (std::string_view secret : secrets(otherSecret)) {
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kMask.size()))
            out.replace(at, secret.size(), kMask);
    }
    return out;
}

namespace {

// Masks what may be the end of a secret at the text's start (cutAtStart) and
// the start of one at its end (cutAtEnd), longest first.
std::string maskCutEdges(std::string text, std::string_view otherSecret, bool cutAtStart, bool cutAtEnd) {
    for (std::string_view secret : secrets(otherSecret)) {
        for (size_t k = secret.size() - 1; cutAtStart && k > 0; --k) {
            if (text.starts_with(secret.substr(secret.size() - k))) {
                text.replace(0, k, kMask);
                break;
            }
        }
        for (size_t k = secret.size() - 1; cutAtEnd && k > 0; --k) {
            if (text.ends_with(secret.substr(0, k))) {
                text.replace(text.size() - k, k, kMask);
                break;
            }
        }
    }
    return text;
}

}  // namespace

std::string maskedReplyStart(const LinkExchange& exchange, std::string_view otherSecret) {
    return maskCutEdges(maskSecrets(exchange.replyStart, otherSecret), otherSecret, false,
                        exchange.replyBytes > exchange.replyStart.size());
}

std::string maskedReplyEnd(const LinkExchange& exchange, std::string_view otherSecret) {
    return maskCutEdges(maskSecrets(exchange.replyEnd, otherSecret), otherSecret,
                        exchange.replyBytes > exchange.replyEnd.size(), false);
}

std::string lastReplyLine(std::string_view reply) {
    size_t end = reply.size();
    while (end > 0 && lineEnd(reply[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !lineEnd(reply[start - 1])) --start;
    return std::string(reply.substr(start, end - start));
}

std::string firstReplyLine(std::string_view reply) {
    size_t start = 0;
    while (start < reply.size() && lineEnd(reply[start])) ++start;
    size_t end = start;
    while (end < reply.size() && !lineEnd(reply[end])) ++end;
    return std::string(reply.substr(start, end - start));
}

const char* linkName(const ReceiverLink& link) { return linkIndex(link) == 0 ? "base" : "rover"; }

void reportModemStepFailure(const ReceiverLink& link, std::u16string_view failureText, int result) {
    if (!logLevelOn(LogLevel::Error)) return;
    const LinkExchange& exchange = lastExchange(link);
    logEvent(LogLevel::Error, "gsm",
             std::string(linkName(link)) + " modem step failed with \"" + utf16ToUtf8(failureText) + "\"" +
                 (result == kModemTimeoutResult ? " (time-out)" : "") + ": command " +
                 quoted(maskSecrets(exchange.sent)) + ", last reply seen " +
                 quoted(lastReplyLine(maskedReplyEnd(exchange))));
}

void reportModemStepDone(const ReceiverLink& link) {
    if (!logLevelOn(LogLevel::Debug)) return;
    logEvent(LogLevel::Debug, "gsm",
             std::string(linkName(link)) + " modem step done: command " + quoted(maskSecrets(lastExchange(link).sent)));
}
