// SPDX-License-Identifier: BSD-2-Clause
#include "gsm/modem_steps.h"

#include <cstdio>
#include <cstring>

#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "gsm/step_report.h"
#include "links/link_io.h"
#include "platform/secrets.h"
#include "platform/text.h"
#include "platform/ui/dialogs.h"

namespace {

// None gives an empty view, so a command with fewer than two values prints nothing in that place.
std::string_view valueText(CommandValue value) {
    switch (value) {
        case CommandValue::None:
            return {};
        case CommandValue::OperatorName:
            return fieldText(connectionParams.operatorName);
        case CommandValue::OperatorServer:
            return fieldText(connectionParams.operatorServer);
        case CommandValue::OperatorUser:
            return fieldText(connectionParams.operatorUser);
        case CommandValue::OperatorPassword:
            return fieldText(connectionParams.operatorPassword);
        case CommandValue::CasterHost:
            return fieldText(connectionParams.casterHost);
        case CommandValue::CasterPort:
            return fieldText(connectionParams.casterPort);
    }
    return {};
}

}  // namespace

int failModemStep(ReceiverLink& link, HWND statusWindow, std::u16string_view text, int result) {
    // The report reads this thread's latest exchange on the link, so it comes before
    // closeModemChannel: a command sent while closing would replace that record.
    reportModemStepFailure(link, text, result);
    showDialogStatus(statusWindow, text);
    closeModemChannel(link);
    return result;
}

bool composeCommand(const ModemCommand& command, char (&buffer)[kCommandBytes]) {
    const char* text =
        command.transparentText && connectionParams.rtcm3Stream == 1 ? command.transparentText : command.text;
    std::string_view first = valueText(command.first);
    std::string_view second = valueText(command.second);
    // The views carry their own length, so each value is printed with a precision instead of
    // relying on a terminating zero. withValue puts its tail in middle and leaves the rest empty:
    // port 2101 in the "AT#TCPPORT=1," row gives AT#TCPPORT=1,"2101" and the line end.
    int length = std::snprintf(buffer, sizeof buffer, "%s%.*s%s%.*s%s", text,
                               static_cast<int>(first.size()), first.data(), command.middle,
                               static_cast<int>(second.size()), second.data(), command.tail);
    // snprintf returns the length the whole text needs without its zero, so 95 fits and 96 means
    // it was cut.
    return length >= 0 && length < kCommandBytes;
}

// The commands are composed in secret memory: some carry the APN password,
// and none of them stays behind once sent.
int runModemSteps(ReceiverLink& link, HWND statusWindow, std::span<const ModemStep> steps) {
    using CommandText = char[kCommandBytes];
    SecretBuffer buffer(sizeof(CommandText));
    // Needs a table that is not empty and whose first row is a command, since that row's
    // failureText is shown when there is no memory.
    if (!buffer) return failModemStep(link, statusWindow, steps.front().failureText, 0);
    auto* command = reinterpret_cast<CommandText*>(buffer.data());
    int result = 1;
    for (const ModemStep& step : steps) {
        // A status row has no reply to wait for, so it must not reach sendAndWait.
        if (step.statusText) {
            showDialogStatus(statusWindow, step.statusText);
            continue;
        }
        // A command that does not fit is not sent, and fails with the same text as a missing
        // reply.
        if (!composeCommand(step.command, *command) || !sendAndWait(link, *command, step.reply)) {
            result = failModemStep(link, statusWindow, step.failureText, 0);
            break;
        }
        reportModemStepDone(link);
    }
    return result;
}
