// SPDX-License-Identifier: BSD-2-Clause
// The command line of gnssbox-sim: global options and one --box KEYS per box.
#pragma once

#include <string>
#include <vector>

enum class TransportKind { Pty, Bluetooth };
enum class StatusForm { Extended, Nine };
// The GSM modem's application version; None: a box without a modem.
enum class ModemVersion { None, V03, V04, V06 };

struct BoxOptions {
    std::string name;
    TransportKind transport = TransportKind::Pty;
    // Cable (pty).
    int baudRate = 9600;
    std::string linkPath;  // symlink to the pty's slave, empty for none
    double replugMs = 5000;
    bool vanishOnDrop = false;  // a dropped cable takes the pty away until replug
    // Emulated Bluetooth.
    std::string btDirectory;
    std::string btAddress;  // twelve upper-case hex digits
    // bt-tcp: the device listens on loopback TCP (for the Windows build,
    // under Wine, which has no Unix-domain sockets); DIR/ADDR.tcp holds
    // its port.
    bool btOverTcp = false;
    std::string btName;
    bool hasBtName = false;
    // Receiver.
    double latitude = 40.4168;
    double longitude = -3.7038;
    double height = 650.0;  // ellipsoidal, metres
    int satellites = 9;
    int fixQuality = 1;
    // How long the receiver keeps an RTK fixed and then a float solution
    // after the last valid correction (seconds).
    double rtkFloatAfterS = 10;
    double rtkLostAfterS = 30;
    // How long RTK corrections must come before float becomes fixed (s).
    double rtkFixedAfterS = 5;
    // Box status line: the fields after "STATUS,".
    StatusForm statusForm = StatusForm::Extended;
    std::vector<std::string> statusFields{"12.5", "0.0", "3", "1", "7",  "1",
                                          "0",    "0",   "5", "3", "70", "80"};
    // GSM modem: its version, the signal quality it reports ("rssi,ber").
    ModemVersion modemVersion = ModemVersion::V04;
    std::string signalQuality = "18,0";
    // A file that gets every byte the receiver's COM2 receives; empty: none.
    std::string com2RecordPath;
    // Unsolicited result lines of the modem: one of these lines, in turn,
    // at every urcEvery-th place where a modem may send one (before a reply
    // and between the lines of a multi-line reply); 0: none.
    std::vector<std::string> urcLines;
    int urcEvery = 0;
    // Faults.
    std::string modemSilentAt;  // the modem stops answering from this command on
    bool silent = false;
    double replyDelayMs = 0;
    long long dropAfterBytes = -1;  // -1: the link is never dropped
    int dropTimes = 1;              // 0: every connection is dropped
    // The modem loses its TCP connection this long (seconds) after the link
    // went back to the receiver with the modem in data mode; -1: never.
    double streamLossAfterS = -1;
    // How many hand-overs lose their stream so (0: every one).
    int streamLossTimes = 0;
    // With the loss the modem's network is gone this long (seconds), so the
    // reconnects fail until it is back; 0: only the connection is lost.
    double networkLossS = 0;
};

struct SimOptions {
    bool help = false;
    bool version = false;
    bool verbose = false;
    double timeScale = 1.0;
    std::vector<BoxOptions> boxes;
};

// envTimeScale is GNSSLINK_TIME_SCALE (nullptr when unset); --time-scale
// overrides it. False with a message in error for a usage error.
bool parseOptions(int argc, const char* const* argv, const char* envTimeScale, SimOptions* options,
                  std::string* error);

extern const char kUsageText[];
