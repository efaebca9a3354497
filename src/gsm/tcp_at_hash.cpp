// SPDX-License-Identifier: BSD-2-Clause
// TCP to the caster through the modem's "AT#" IP commands (version v03).
#include <string_view>

#include "gsm/modem_connection.h"
#include "gsm/modem_steps.h"
#include "links/link_io.h"
#include "links/reply_scan.h"
#include "platform/clock.h"

namespace {

using enum CommandValue;

constexpr ModemStep kGprsSetupSteps[] = {
    {fixedCommand("AT#PPPmode=1\r\n"), kModemOk, u"ERROR 8"},
    {fixedCommand("AT#GPRSMODE=1\r\n"), kModemOk, u"ERROR 9"},
    {withValue("AT#APNSERV=\"", OperatorServer, "\"\r\n"), kModemOk, u"ERROR 10"},
    {withValue("AT#APNUN=\"", OperatorUser, "\"\r\n"), kModemOk, u"ERROR 11"},
    {withValue("AT#APNPW=\"", OperatorPassword, "\"\r\n"), kModemOk, u"ERROR 12"},
    // Stopped first so that every connection starts GPRS afresh.
    {fixedCommand("AT#CONNECTIONSTOP\r\n"), kModemOk, u"ERROR 13"},
    showStep(u"Estableciendo conexión con el operador..."),
};
static_assert(fitsCommandBuffer(kGprsSetupSteps));

constexpr ModemStep kTcpSteps[] = {
    // Binary streams go through unescaped; the table and RTCM 2 with DLE escaping.
    {byDataMode("AT#DLEMODE=1,0\r\n", "AT#DLEMODE=1,1\r\n"), kModemOk, u"ERROR 14"},
    {withValue("AT#TCPSERV=1,\"", CasterHost, "\"\r\n"), kModemOk, u"ERROR 15"},
    // Here the port goes in quotes.
    {withValue("AT#TCPPORT=1,\"", CasterPort, "\"\r\n"), kModemOk, u"ERROR 16"},
    {fixedCommand("AT#OTCP=1\r\n"), "Ok_Info_WaitingForData\r\n", u"ERROR 17"},
};
static_assert(fitsCommandBuffer(kTcpSteps));

constexpr std::string_view kGprsActivation = "Ok_Info_GprsActivation\r\n";

}  // namespace

int openTcpAtHash(ReceiverLink& link, HWND statusWindow) {
    int result = runModemSteps(link, statusWindow, kGprsSetupSteps);
    if (result != 1) return result;

    // Sent once, without a wait: the modem announces the activation on its
    // own, after other output; a read that finds nothing for five seconds,
    // or a modem that keeps sending without the announcement, ends the wait.
    sendText(link, "AT#CONNECTIONSTART\r\n");
    const int64_t startedMs = nowMs();
    ReplyMatch activation{kGprsActivation};
    UnsolicitedLineFilter filter;
    for (bool active = false; !active;) {
        char byte = 0;
        if (nowMs() - startedMs >= kGprsActivationWaitMs || !readBytes(link, &byte, 1)) {
            return failModemStep(link, statusWindow, u"ERROR: Operador saturado",
                                 kModemTimeoutResult);
        }
        // Found as a substring search finds it, unsolicited lines aside.
        char passed[kFilteredBytesMax];
        const size_t count = filterUnsolicited(filter, byte, passed);
        for (size_t i = 0; i < count && !active; ++i) active = feedReplyMatch(activation, passed[i]);
    }

    return runModemSteps(link, statusWindow, kTcpSteps);
}
