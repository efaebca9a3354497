// SPDX-License-Identifier: BSD-2-Clause
// The receiver's command set: one command line in, the state changed and the
// reply out. Commands are case-insensitive; arguments are separated by blanks
// or commas.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver_state.h"

inline constexpr std::string_view kOkReply = "<OK\r\n";
inline constexpr std::string_view kInvalidCommandReply = "<ERROR:Invalid Command\r\n";
inline constexpr std::string_view kInvalidOptionReply = "<ERROR:Invalid Command Option\r\n";
inline constexpr std::string_view kInvalidMessageReply = "<ERROR:Invalid Message ID\r\n";

struct PortRateChange {
    ReceiverPort port;
    int baudRate;
};

struct CommandResult {
    std::string reply;
    // Logs to write once, right after the reply.
    std::vector<LogRequest> onceLogs;
    bool periodicLogsChanged = false;
    // Takes effect after the reply has gone out at the old rate.
    std::optional<PortRateChange> rateChange;
};

// line is the command without its line end; from is the port it came in on.
CommandResult runReceiverCommand(ReceiverState& state, ReceiverPort from, std::string_view line);
