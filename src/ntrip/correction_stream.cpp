// SPDX-License-Identifier: BSD-2-Clause
// The correction stream: the stream request to the caster through the GSM
// modem, then the receiver told to take its RTK corrections from COM2, where
// the box delivers the stream.
#include "ntrip/correction_stream.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gsm/connection_params.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "gsm/step_report.h"
#include "links/link_io.h"
#include "ntrip/ntrip_request.h"
#include "ntrip/ntrip_status.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/secrets.h"
#include "platform/utf.h"
#include "receiver/command_interface.h"

static_assert(kMaxMountPointName == kMaxStreamMountPoint);

namespace {

constexpr int kHandOverPauseMs = 300;

// A receiver command of the hand-over: text, or text + the format word +
// afterFormat; the reply awaited, and a second acceptable one.
struct HandOverCommand {
    const char* text;
    const char* afterFormat;
    const char* reply;
    const char* otherReply;
};

constexpr HandOverCommand kHandOver[] = {
    {"INTERFACEMODE COM2 ", " NOVATEL OFF\r\n", "<OK", nullptr},
    {"LOG COM2 GPGGA ONCE\r\n", nullptr, "<OK", nullptr},
    {"LOG GPGGALONG ONTIME 1\r\n", nullptr, "<OK", nullptr},
    {"LOG COM2 GPGGA ONTIME 10\r\n", nullptr, "<OK", nullptr},
    {"LOG GPGSA ONTIME 1\r\n", nullptr, "<OK", nullptr},
    {"LOG GPGST ONTIME 1\r\n", nullptr, "<OK", nullptr},
    {"LOG GPGSV ONTIME 1\r\n", nullptr, "<OK", nullptr},
    // The box's status lines, switched off for the download, come back.
    {"$STATUS,ON,10\r\n", nullptr, "<OK", nullptr},
    {"RTKSOURCE AUTO ANY\r\n", nullptr, "<OK", nullptr},
    {"SAVECONFIG\r\n", nullptr, "<OK", nullptr},
    {"LOG REFSTATIONA ONTIME 10\r\n", nullptr, "<OK", nullptr},
    // Receivers without the automatic talker answer "ERROR"; that is fine.
    {"NMEATALKER AUTO\r\n", nullptr, "<OK", "ERROR"},
};

// The format word goes into a receiver command: only a short word of letters
// and digits ("RTCMV3", "CMR", "RTCM") can go there unchanged.
constexpr int kMaxFormatKeyword = 15;
bool formatKeywordUsable(const char* keyword) {
    if (keyword == nullptr) return false;
    const size_t length = std::strlen(keyword);
    if (length == 0 || length > static_cast<size_t>(kMaxFormatKeyword)) return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = keyword[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

void handOverReceiver(ReceiverLink& link, const char* formatKeyword) {
    for (const HandOverCommand& step : kHandOver) {
        char command[kCommandText];
        if (step.afterFormat != nullptr)
            std::snprintf(command, sizeof command, "%s%s%s", step.text, formatKeyword,
                          step.afterFormat);
        else
            std::snprintf(command, sizeof command, "%s", step.text);
        sleepMs(kHandOverPauseMs);
        // The receiver's answers are not examined: the stream is already on.
        if (step.otherReply != nullptr)
            sendAndWaitEither(link, command, step.reply, step.otherReply);
        else
            sendAndWait(link, command, step.reply);
    }
}

// Sends the authorization line of the stored credentials. The line lives
// only in secret memory, wiped as soon as it has gone out. Nothing goes out
// when no credentials are stored (or they cannot be encoded).
void sendAuthorization(ReceiverLink& link) {
    if (connectionParams.credentialsSet != 1) return;
    using RequestLine = char[kRequestLineBytes];
    SecretBuffer buffer(sizeof(RequestLine));
    if (!buffer) return;
    auto* line = reinterpret_cast<RequestLine*>(buffer.data());
    // The builder keeps the credentials terminated inside their field.
    if (composeAuthorizationLine(*line, connectionParams.credentials) == 1) sendText(link, *line);
}

// Why the caster did not give the stream, from its status line: a refusal
// that retrying cannot mend has a text of its own for the status line.
enum class Refusal { Other, Unauthorized, UnknownMountPoint };

Refusal refusalOf(const std::string& status) {
    // "HTTP/1.0 401 Unauthorized", "HTTP/1.1 401 ..." or an "ICY 401" line.
    const size_t blank = status.find(' ');
    if (blank != std::string::npos && status.compare(blank + 1, 3, "401") == 0 &&
        (status.size() == blank + 4 || status[blank + 4] == ' ')) {
        return Refusal::Unauthorized;
    }
    // An NTRIP 1 caster answers an unknown mount point with its source table.
    if (status.starts_with("SOURCETABLE 200")) return Refusal::UnknownMountPoint;
    return Refusal::Other;
}

const char16_t* refusalText(Refusal refusal) {
    switch (refusal) {
        case Refusal::Unauthorized:
            return u"ERROR: Usuario o contrase\u00f1a no v\u00e1lidos";
        case Refusal::UnknownMountPoint:
            return u"ERROR: Punto de montaje desconocido";
        case Refusal::Other:
            break;
    }
    return nullptr;
}

std::string casterName() {
    return std::string(connectionParams.casterHost) + ":" + connectionParams.casterPort;
}

// What the caster answered instead of the stream: its status line, and the
// status line's text for a refusal that retrying cannot mend.
void reportRefusal(const ReceiverLink& link, const char* mountPoint, HWND statusWindow) {
    const std::string status = casterFirstLine(link);
    const std::string request =
        std::string("mount point \"") + mountPoint + "\" for the " + linkName(link);
    const char16_t* text = refusalText(refusalOf(status));
    if (text != nullptr) showDialogStatus(statusWindow, text);
    const std::string shown = text != nullptr ? " (shown: " + utf16ToUtf8(text) + ")" : "";
    logEvent(LogLevel::Error, "ntrip",
             status.empty() ? "the caster " + casterName() + " did not answer the request for " +
                                  request
                            : "the caster " + casterName() + " refused " + request + ": \"" +
                                  status + "\"" + shown);
}

}  // namespace

int startCorrectionStream(ReceiverLink& link, const char* mountPoint, HWND statusWindow,
                          const char* formatKeyword) {
    // Names that are too long or would change the request line, and format
    // words that would change the receiver command, go nowhere.
    char getLine[kRequestLineBytes];
    if (!composeStreamRequestLine(getLine, mountPoint)) return 0;
    if (!formatKeywordUsable(formatKeyword)) return 0;

    LinkHold hold(link);
    if (openModemConnection(link, statusWindow) != 1) {
        // The modem steps have shown their text and closed the channel.
        return 0;
    }
    showDialogStatus(statusWindow, u"Conectando al servidor...");

    sendText(link, getLine);
    sleepMs(kRequestPauseMs);
    sendText(link, kNtripUserAgentLine);
    sleepMs(kRequestPauseMs);
    sendAuthorization(link);
    sleepMs(kRequestPauseMs);
    sendText(link, kAcceptLine);
    sleepMs(kRequestPauseMs);
    sendText(link, kConnectionLine);
    sleepMs(kRequestPauseMs);
    // The empty line ends the request; it goes again while the caster's
    // acceptance does not come.
    if (!sendAndWait(link, kRequestEnd, kStreamAccepted)) {
        reportRefusal(link, mountPoint, statusWindow);
        closeModemChannel(link);
        return 0;
    }

    // The modem keeps the caster's connection while the link goes back to
    // the receiver. Only the base link pauses before the channel command.
    if (linkIndex(link) == 0) sleepMs(kHandOverPauseMs);
    closeModemChannel(link);
    handOverReceiver(link, formatKeyword);
    // Applications that set the stream up again after a loss learn from this
    // line which caster and mount point the receiver takes.
    logEvent(LogLevel::Info, "ntrip",
             std::string("correction stream set up for the ") + linkName(link) + ": caster " +
                 casterName() + ", mount point \"" + mountPoint + "\"");
    return 1;
}
