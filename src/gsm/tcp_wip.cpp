// SPDX-License-Identifier: BSD-2-Clause
// TCP to the caster through the modem's "AT+WIP" IP commands (versions v04
// and v06).
#include "gsm/modem_connection.h"
#include "gsm/modem_steps.h"
#include "links/link_io.h"

namespace {

using enum CommandValue;

// Bearer 6 is GPRS; the client socket to the caster is number 1.
constexpr ModemStep kWipSteps[] = {
    {fixedCommand("AT+WIPBR=1,6\r\n"), kModemOk, u"ERROR 9"},
    {withValue("AT+WIPBR=2,6,11,\"", OperatorServer, "\"\r\n"), kModemOk, u"ERROR 10"},
    {withValue("AT+WIPBR=2,6,0,\"", OperatorUser, "\"\r\n"), kModemOk, u"ERROR 11"},
    {withValue("AT+WIPBR=2,6,1,\"", OperatorPassword, "\"\r\n"), kModemOk, u"ERROR 12"},
    showStep(u"Estableciendo conexión con el operador..."),
    {fixedCommand("AT+WIPBR=4,6,0\r\n"), kModemOk, u"ERROR 13"},
    // Lower case, and the port without quotes: the modem takes it so.
    {withValues("at+wipcreate=2,1,\"", CasterHost, "\",", CasterPort, "\r\n"), kModemOk,
     u"ERROR 15"},
    // Binary streams need the transparent data mode; the table and RTCM 2 the
    // continuous one.
    {byDataMode("AT+WIPDATA=2,1,2\r\n", "AT+WIPDATA=2,1,1\r\n"), "CONNECT\r\n", u"ERROR 17"},
};
static_assert(fitsCommandBuffer(kWipSteps));

}  // namespace

int openTcpWip(ReceiverLink& link, HWND statusWindow) {
    // A stack left running by an earlier connection answers ERROR: restart it
    // and go on whatever the restart answers.
    int started = sendAndWaitEither(link, "AT+WIPCFG=1\r\n", kModemOk, "\r\nERROR\r\n");
    if (started == 0) return failModemStep(link, statusWindow, u"ERROR 8", 0);
    if (started == 2) {
        sendAndWait(link, "AT+WIPCFG=0\r\n", kModemOk);
        sendAndWait(link, "AT+WIPCFG=1\r\n", kModemOk);
    }
    return runModemSteps(link, statusWindow, kWipSteps);
}
