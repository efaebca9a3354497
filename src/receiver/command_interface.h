// Receiver commands from command strings, and the link's busy flag that keeps
// the read exports off a link while commands or an NTRIP exchange use it.
#pragma once

#include "links/link_table.h"

constexpr int kCommandText = 100;  // the longest command with 19-character arguments needs 93

// busy is set and cleared only through these two, so that a read waiting for
// the link wakes as soon as the link is free again.
void setLinkBusy(ReceiverLink& link);
void clearLinkBusy(ReceiverLink& link);
// Returns once the link's busy flag is 0; sleeps on the flag meanwhile.
void waitUntilLinkIdle(ReceiverLink& link);

// Runs every command of the command string (nullptr counts as empty) on the
// link, in order, each awaiting its acknowledgement as the opcode table says.
// busy is 1 for the whole call. Always returns 1.
int runCommands(ReceiverLink& link, const char* commands);
