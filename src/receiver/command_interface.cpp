// SPDX-License-Identifier: BSD-2-Clause
#include "receiver/command_interface.h"

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "links/link_io.h"
#include "platform/barrier.h"
#include "platform/clock.h"
#include "receiver/command_string.h"

namespace {

enum class AfterSending {
    Nothing,
    RefreshReadTime,  // the answer to "LOG FIX" must not be dropped as stale input
    DropLink,         // the box switched its receiver off: the link is lost, also on cable
};

struct ReceiverCommand {
    const char* text;  // each "%s" stands for the next argument
    int arguments;
    const char* baseReply;   // nullptr: sent without awaiting anything
    const char* roverReply;
    AfterSending after = AfterSending::Nothing;
};

constexpr int kMaxArguments = 4;

// Indexed by opcode.
constexpr ReceiverCommand receiverCommands[] = {
    {"$STATUS,OFF\r\n", 0, "OK", "<OK"},
    {"UNDULATION USER 0.0\r\n", 0, "<OK", "<OK"},
    {"LOG GPGGALONG ONTIME 1\r\n", 0, "<OK", "<OK"},
    {"LOG GPGSA ONTIME 1\r\n", 0, "<OK", "<OK"},
    {"LOG GPGST ONTIME 1\r\n", 0, "<OK", "<OK"},
    {"LOG GPGSV ONTIME 1\r\n", 0, "<OK", "<OK"},
    {"$STATUS,ON,10\r\n", 0, "<OK", "<OK"},
    {"ECUTOFF %s\r\n", 1, "<OK", "<OK"},
    {"NMEATALKER %s\r\n", 1, nullptr, nullptr},
    {"LOG FIX\r\n", 0, "<OK", "<OK", AfterSending::RefreshReadTime},
    {"FIX POSITION %s %s %s\r\n", 3, "<OK", "<OK"},
    {"DGPSTXID %s %s\r\n", 2, "<OK", "<OK"},
    {"LOG %s %s ONTIME %s\r\n", 3, "<OK", "<OK"},
    {"LOG %s %s ONTIME %s %s\r\n", 4, "<OK", "<OK"},
    {"COM %s 9600 N 8 1 N OFF\r\n", 1, "<OK", "<OK"},
    {"INTERFACEMODE %s %s %s OFF\r\n", 3, "<OK", "<OK"},
    {"FIX NONE\r\n", 0, "<OK", "<OK"},
    {"SAVECONFIG\r\n", 0, "<OK", "<OK"},
    {"RTKSOURCE %s %s\r\n", 2, "<OK", "<OK"},
    {"LOG REFSTATIONA ONTIME %s\r\n", 1, "<OK", "<OK"},
    {"$GPS_OFF\r\n", 0, nullptr, nullptr, AfterSending::DropLink},
    {"FRESET\r\n", 0, nullptr, nullptr},
    {"NVMRESTORE\r\n", 0, nullptr, nullptr},
    {"$SETCH %s\r\n", 1, nullptr, nullptr},
    {"$SETMODE %s\r\n", 1, nullptr, nullptr},
};

constexpr int placeholders(std::string_view text) {
    int count = 0;
    for (size_t i = text.find("%s"); i != std::string_view::npos; i = text.find("%s", i + 2)) ++count;
    return count;
}

constexpr bool tableIsConsistent() {
    for (const ReceiverCommand& command : receiverCommands) {
        if (placeholders(command.text) != command.arguments) return false;
        if (command.arguments > kMaxArguments) return false;
        if ((command.baseReply == nullptr) != (command.roverReply == nullptr)) return false;
    }
    return true;
}
static_assert(std::size(receiverCommands) == 25, "opcodes 0 to 24");
static_assert(tableIsConsistent(), "each %s needs an argument, and both links await alike");

// An argument is one word of the receiver command: a control character
// would break the line into two, a blank would add words, and an empty
// (missing) argument would leave blanks where a word belongs.
bool isPlainArgument(std::string_view argument) {
    if (argument.empty()) return false;
    for (char c : argument) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Puts the arguments in place of the "%s" of pattern. False, with nothing to
// send, when an argument is missing, empty or not plain.
bool formatCommand(char (&out)[kCommandText], std::string_view pattern, char* const* arguments) {
    size_t length = 0;
    auto append = [&](std::string_view text) {
        size_t room = std::size(out) - 1 - length;
        text = text.substr(0, room);
        text.copy(out + length, text.size());
        length += text.size();
    };
    int next = 0;
    for (size_t at = 0; at < pattern.size();) {
        size_t placeholder = pattern.find("%s", at);
        append(pattern.substr(at, placeholder - at));
        if (placeholder == std::string_view::npos) break;
        const char* argument = arguments[next++];
        if (argument == nullptr || !isPlainArgument(argument)) return false;
        append(argument);
        at = placeholder + 2;
    }
    out[length] = '\0';
    return true;
}

void runCommand(ReceiverLink& link, const char* commands, int& cursor) {
    int opcode = readOpcode(commands, cursor);
    // An unknown opcode does nothing, and its arguments are not opcodes.
    if (opcode < 0 || opcode >= static_cast<int>(std::size(receiverCommands))) {
        skipArguments(commands, cursor);
        return;
    }
    const ReceiverCommand& command = receiverCommands[opcode];

    char* arguments[kMaxArguments] = {};
    for (int i = 0; i < command.arguments; ++i) arguments[i] = readArgument(commands, cursor);
    char text[kCommandText];
    bool formed = formatCommand(text, command.text, arguments);
    for (char* argument : arguments) std::free(argument);
    if (!formed) return;

    const char* reply = linkIndex(link) == 0 ? command.baseReply : command.roverReply;
    if (reply != nullptr)
        sendAndWait(link, text, reply);
    else
        sendText(link, text);

    switch (command.after) {
    case AfterSending::Nothing:
        break;
    case AfterSending::RefreshReadTime:
        link.lastReadTime = timeSeconds();
        break;
    case AfterSending::DropLink:
        markSocketFailed(link);
        break;
    }
}

}  // namespace

int runCommands(ReceiverLink& link, const char* commands) {
    LinkHold hold(link);
    for (int cursor = 0; commands != nullptr && commands[cursor] != '\0';)
        runCommand(link, commands, cursor);
    return 1;
}

// Acknowledgements are not reported, so an internal failure is not either.
int BSetCommand(char* commands) {
    return guarded("BSetCommand", 1, [&] { return runCommands(baseLink, commands); });
}
int RSetCommand(char* commands) {
    return guarded("RSetCommand", 1, [&] { return runCommands(roverLink, commands); });
}
