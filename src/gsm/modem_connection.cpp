// SPDX-License-Identifier: BSD-2-Clause
// Modem bring-up: from the receiver link to the caster's TCP connection.
#include "gsm/modem_connection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "gsm/connection_params.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_steps.h"
#include "gsm/step_report.h"
#include "links/link_io.h"
#include "platform/clock.h"
#include "platform/ui/dialogs.h"

namespace {

using enum CommandValue;

constexpr ModemStep kGprsSteps[] = {
    {fixedCommand("AT+WOPEN=1\r\n"), kModemOk, u"ERROR 5"},
    {withValue("AT+CGDCONT=1,\"IP\",\"", OperatorName, "\",,0,0\r\n"), kModemOk, u"ERROR 6"},
    // Attached twice: both must be acknowledged.
    {fixedCommand("AT+CGATT=1\r\n"), kModemOk, u"ERROR 7"},
    {fixedCommand("AT+CGATT=1\r\n"), kModemOk, u"ERROR 7"},
};
static_assert(fitsCommandBuffer(kGprsSteps));

constexpr int kSignalTextChars = 49;
constexpr int kNoSignalValue = 99;
// The highest signal values of one, two and three bars; above: four.
constexpr long kOneBarMax = 7;
constexpr long kTwoBarsMax = 15;
constexpr long kThreeBarsMax = 23;
// The pauses after "ATE0" and after "$+", before the next line goes out.
constexpr int kModemSettleMs = 1000;

// The picture for a signal value: none, then one to four bars.
int signalBitmapFor(long value) {
    if (value == kNoSignalValue) return signalBitmaps[0];
    if (value >= 0 && value <= kOneBarMax) return signalBitmaps[1];
    if (value > kOneBarMax && value <= kTwoBarsMax) return signalBitmaps[2];
    if (value > kTwoBarsMax && value <= kThreeBarsMax) return signalBitmaps[3];
    return signalBitmaps[4];
}

void showSignal(HWND statusWindow, const char* signalText) {
    for (int bitmap : signalBitmaps) showControl(statusWindow, bitmap, false);
    // As atoi reads it (leading blanks, a sign, digits), but an endless row
    // of digits saturates instead of overflowing.
    errno = 0;
    long value = std::strtol(signalText, nullptr, 10);
    if (errno == ERANGE) value = value < 0 ? LONG_MIN : LONG_MAX;
    showControl(statusWindow, signalBitmapFor(value), true);
    repaintDialog(statusWindow);
}

// The rest of the "+CSQ: " line: signal value, comma, bit error rate, CR LF.
// False when a byte did not come in time.
bool readSignalQuality(ReceiverLink& link, HWND statusWindow) {
    char byte = 0;
    if (!readBytes(link, &byte, 1)) return false;
    if (byte == '\n') return true;

    char signalText[kSignalTextChars + 1] = {};
    int length = 0;
    // Up to the first comma: the signal value (bytes beyond the buffer are
    // read and dropped).
    while (byte != ',') {
        if (length < kSignalTextChars) signalText[length++] = byte;
        if (!readBytes(link, &byte, 1)) return false;
    }
    showSignal(statusWindow, signalText);
    // The bit error rate does not matter; another comma shows the same again.
    for (;;) {
        if (!readBytes(link, &byte, 1)) return false;
        if (byte == '\n') return true;
        if (byte == ',') showSignal(statusWindow, signalText);
    }
}

// The two first steps close the channel before they show their text.
int closeThenFail(ReceiverLink& link, HWND statusWindow, std::u16string_view text) {
    reportModemStepFailure(link, text, 0);
    closeModemChannel(link);
    showDialogStatus(statusWindow, text);
    return 0;
}

}  // namespace

int openModemConnection(ReceiverLink& link, HWND statusWindow) {
    if (!connectionParams.operatorSet || !connectionParams.casterSet) return 0;

    showDialogStatus(statusWindow, u"Conectando con el GPS...");
    if (!openModemChannel(link)) return closeThenFail(link, statusWindow, u"ERROR 1");
    // End-of-text first: it takes a modem still in data mode from an earlier
    // connection back to its commands.
    sendText(link, "\x03\r\n");

    showDialogStatus(statusWindow, u"Configurando GSM...");
    sendAndWait(link, "ATE0\r\n", "OK\r\n");  // echo off; a modem that echoes anyway still works
    sleepMs(kModemSettleMs);
    sendText(link, "$+\r\n");
    sleepMs(kModemSettleMs);
    sendText(link, "\r\n");

    if (!sendAndWait(link, "AT+CSQ\r\n", "\r\n+CSQ: ")) return closeThenFail(link, statusWindow, u"ERROR 2");
    if (!readSignalQuality(link, statusWindow)) {
        return failModemStep(link, statusWindow, u"ERROR 3", kModemTimeoutResult);
    }

    int result = runModemSteps(link, statusWindow, kGprsSteps);
    if (result != 1) return result;

    // The application version names the modem's IP command set (two blanks
    // between "AT" and the version).
    switch (sendAndWaitAny(link, "AT+WOPEN=2\r\n", "\r\n+WOPEN: 2,\"AT  v03",
                           "\r\n+WOPEN: 2,\"AT  v04", "\r\n+WOPEN: 2,\"AT  v06")) {
        case 1:
            return openTcpAtHash(link, statusWindow);
        case 2:
        case 3:
            return openTcpWip(link, statusWindow);
        default:
            return failModemStep(link, statusWindow, u"ERROR 5b", 0);
    }
}
