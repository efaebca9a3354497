// SPDX-License-Identifier: BSD-2-Clause
// The modem's command sequences as data: each step a command (fixed, or
// composed from the connection parameters), the reply it waits for and the
// status text shown when that reply never comes. One runner walks a table;
// the irregular steps are written out by the procedures that have them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gnsslink/gnsslink.h"
#include "gsm/connection_params.h"
#include "links/link_table.h"

constexpr const char* kModemOk = "\r\nOK\r\n";

// A value of the connection parameters that goes into a command.
enum class CommandValue {
    None,
    OperatorName,
    OperatorServer,
    OperatorUser,
    OperatorPassword,
    CasterHost,
    CasterPort
};

// text, or text + first value + middle + second value + tail. When
// transparentText is set it replaces text while the stream goes through the
// modem's transparent data mode (rtcm3Stream 1).
struct ModemCommand {
    const char* text = "";
    CommandValue first = CommandValue::None;
    const char* middle = "";
    CommandValue second = CommandValue::None;
    const char* tail = "";
    const char* transparentText = nullptr;
};

constexpr ModemCommand fixedCommand(const char* text) {
    return {text};
}
constexpr ModemCommand withValue(const char* head, CommandValue value, const char* tail) {
    return {head, value, tail};
}
constexpr ModemCommand withValues(const char* head, CommandValue first, const char* middle,
                                  CommandValue second, const char* tail) {
    return {head, first, middle, second, tail};
}
constexpr ModemCommand byDataMode(const char* transparent, const char* escaping) {
    ModemCommand command{escaping};
    command.transparentText = transparent;
    return command;
}

struct ModemStep {
    ModemCommand command;
    const char* reply = nullptr;
    const char16_t* failureText = nullptr;
    const char16_t* statusText = nullptr;  // set: the row only shows this text
};

constexpr ModemStep showStep(const char16_t* text) {
    return {{}, nullptr, nullptr, text};
}

// Room for the longest command with every value at its longest (the tables
// are checked against it at compile time), so no command is ever cut.
constexpr int kCommandBytes = 96;

constexpr int valueCapacity(CommandValue value) {
    switch (value) {
        case CommandValue::None:
            return 0;
        case CommandValue::CasterHost:
            return kCasterHostBytes - 1;
        case CommandValue::CasterPort:
            return kCasterPortBytes - 1;
        default:
            return kOperatorTextBytes - 1;
    }
}

constexpr bool fitsCommandBuffer(std::span<const ModemStep> steps) {
    for (const ModemStep& step : steps) {
        const ModemCommand& c = step.command;
        size_t longest = std::char_traits<char>::length(c.text) + valueCapacity(c.first) +
                         std::char_traits<char>::length(c.middle) + valueCapacity(c.second) +
                         std::char_traits<char>::length(c.tail) + 1;
        if (c.transparentText && std::char_traits<char>::length(c.transparentText) + 1 > longest)
            longest = std::char_traits<char>::length(c.transparentText) + 1;
        if (longest > static_cast<size_t>(kCommandBytes)) return false;
    }
    return true;
}


// A failed step: the text first, then the channel back to the receiver.
int failModemStep(ReceiverLink& link, HWND statusWindow, std::u16string_view text, int result);

// The command as it goes out; false when it would not fit (never for values
// the builders stored).
bool composeCommand(const ModemCommand& command, char (&buffer)[kCommandBytes]);

// Runs the steps in order, each a sendAndWait (up to about 58 s on
// Bluetooth, link_io.h). 1 when every reply came; else the failing step's
// text is shown, the channel closed and 0 returned. The NTRIP dialogs'
// thread.
int runModemSteps(ReceiverLink& link, HWND statusWindow, std::span<const ModemStep> steps);
