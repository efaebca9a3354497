// SPDX-License-Identifier: BSD-2-Clause
// What a receiver is configured to do: the settings its commands change and
// the static setup it was started with.
#pragma once

#include <string>
#include <vector>

enum class ReceiverPort { Com1, Com2, Com3 };
constexpr int kReceiverPorts = 3;
const char* portName(ReceiverPort port);

enum class LogMessage { Gpgga, GpggaLong, Gpgsa, Gpgst, Gpgsv, Fix, RefStation };

// A log the receiver writes on a port: once (period 0) or every periodS s.
struct LogRequest {
    ReceiverPort port = ReceiverPort::Com1;
    LogMessage message = LogMessage::Gpgga;
    double periodS = 0;
};

struct FixSetting {
    enum class Kind { None, Position, Height } kind = Kind::None;
    double latitude = 0;
    double longitude = 0;
    double height = 0;
};

struct PortSetting {
    int baudRate = 9600;
    std::string rxMode = "NOVATEL";
    std::string txMode = "NOVATEL";
};

// The undulation the receiver uses until "UNDULATION USER" sets one; it
// stands for the receiver's built-in geoid table at the simulated site.
constexpr double kTableUndulation = 51.2;
constexpr double kDefaultElevationCutoff = 5.0;

struct ReceiverState {
    std::vector<LogRequest> periodicLogs;
    double undulation = kTableUndulation;
    double elevationCutoff = kDefaultElevationCutoff;
    FixSetting fix;
    std::string dgpsTxType = "NONE", dgpsTxId = "ANY";
    std::string rtkSourceType = "AUTO", rtkSourceId = "ANY";
    std::string nmeaTalker = "GP";
    PortSetting ports[kReceiverPorts];
};

// Fixed for the life of the receiver (from the box options).
struct ReceiverSetup {
    double latitude = 0;
    double longitude = 0;
    double height = 0;  // ellipsoidal
    int satellites = 0;
    int fixQuality = 1;  // GGA quality while a fix is held
    // How old the last valid correction may be for an RTK fixed solution,
    // and for a float one; older corrections are dropped (seconds).
    double rtkFloatAfterS = 10;
    double rtkLostAfterS = 30;
    // How long RTK corrections must have come before the float solution
    // becomes fixed (the ambiguities resolved), in seconds.
    double rtkFixedAfterS = 5;
};
