// SPDX-License-Identifier: BSD-2-Clause
// The GSM modem of a receiver box. Its serial line is wired by the box either
// to the link (after "$VRS+") or to the receiver's COM2 (the normal state);
// the modem itself only sees bytes on that line and writes its own.
//
// In command mode it answers AT commands line by line: the common GPRS
// bring-up, and by its application version one of two IP command sets, the
// "AT+WIP" set (v04, v06) or the "AT#" set (v03). Opening a TCP socket is a
// real non-blocking connect from the box's event loop.
//
// Data mode: the bytes of the line go to the TCP peer and the peer's bytes
// come out on the line, treated as the data mode chosen says
// (AT+WIPDATA=2,1,<mode>, AT#DLEMODE=1,<coding>):
// - transparent (WIP mode 2, DLE coding 0): every byte passes both ways;
//   data mode ends only by the guarded escape, "$+\r\n" after and before
//   kModemEscapeGuardMs of quiet line;
// - escaped (WIP mode 1, DLE coding 1): a lone ETX (0x03) on the line ends
//   data mode (the AT# set also closes the connection), DLE (0x10) makes the
//   byte after it plain data, and every ETX and DLE from the peer comes out
//   with a DLE before it, so binary data arrives changed.
// When the peer closes, or the fault loses the connection, the modem writes
// "\r\nNO CARRIER\r\n" and returns to command mode.
//
// The modem never drops a byte of its caster's data: like a modem's TCP
// stack it reads from its socket only in data mode and only while its line
// can take more (the box says so), so the caster waits otherwise. A socket
// kept open in command mode keeps what arrives for the next data mode.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "event_loop.h"
#include "line_assembler.h"
#include "options.h"
#include "output_queue.h"

struct ModemSetup {
    std::string boxName;  // for the trace
    ModemVersion version = ModemVersion::V04;
    std::string signalQuality = "18,0";  // the text after "+CSQ: "
    std::string silentFrom;              // command prefix from which it stops answering
    // Unsolicited result lines, one at every urcEvery-th chance (0: none).
    std::vector<std::string> urcLines;
    int urcEvery = 0;
};

// Data from the serial line goes out as one TCP segment once the line has
// been quiet this long (box milliseconds) or a segment's worth has gathered,
// as a GPRS modem's forwarding timer does. A request sent line by line with
// pauses thus reaches the caster whole (str2str, for one, judges a request by
// its first segment).
constexpr double kModemForwardIdleMs = 1'000;

// The quiet line around the escape from the transparent data mode (box ms);
// the library pauses a whole second on either side of it.
constexpr double kModemEscapeGuardMs = 500;

class Modem {
  public:
    using Output = std::function<void(std::string_view bytes)>;
    // Whether the serial line can take more of the peer's bytes now.
    using LineReady = std::function<bool()>;

    Modem(EventLoop& loop, ModemSetup setup, Output output, LineReady lineReady);
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

    // Bytes that arrive on the modem's serial line.
    void lineInput(std::string_view bytes);

    bool dataMode() const { return dataMode_; }
    bool transparent() const { return transparent_; }
    bool tcpOpen() const { return tcp_ >= 0 && !connecting_; }

    // The line may take more than before (the box's link drained, or the
    // line was wired elsewhere): the modem reads from its peer again.
    void lineReadyChanged();

    // The fault: the TCP connection is lost as if the network dropped it.
    void loseConnection();
    // The fault: the network is gone for this long (box milliseconds): the
    // TCP connection drops, and until the network is back the GPRS attach,
    // the bearer, the GPRS activation and every TCP connect fail.
    void loseNetwork(double forMs);
    bool networkUp() const { return networkDownTimer_ == kNoTimer; }

    // One AT command of the modem's table: its name (upper case, up to "="
    // or the end), the command set it belongs to and what it does.
    enum class CommandSet { Common, Wip, Hash };
    struct AtCommand {
        std::string_view name;
        CommandSet set;
        void (Modem::*run)(const std::vector<std::string>& args, bool hasArgs);
    };

  private:
    void commandLine(std::string_view line);
    void echo(std::string_view line);
    // A reply of one or more lines ("\r\nLINE\r\n" each); unsolicited
    // result lines may come before it and between its lines.
    void reply(std::string_view text);
    void unsolicitedChance();
    void ok() { reply("\r\nOK\r\n"); }
    void error() { reply("\r\nERROR\r\n"); }
    void enterDataMode(bool transparent);
    void leaveDataMode();
    // The line's bytes in data mode; the number taken, fewer than all when
    // data mode ended among them.
    size_t dataLineInput(std::string_view bytes);
    void transparentInput(std::string_view bytes);
    size_t escapedInput(std::string_view bytes);
    void escapeGuardPassed();
    void dataInput(std::string_view bytes);

    // The TCP socket: one at a time; a new connect replaces the old one.
    void connectTcp(const std::string& host, const std::string& port,
                    std::function<void(bool connected)> done);
    void connectFinished();
    // Reading from the peer: in data mode, while the line takes more.
    bool readingPeer() const { return dataMode_ && lineReady_(); }
    void updateTcpEvents();
    void tcpEvents(short revents);
    void tcpReadable();
    void tcpWritable();
    void sendToPeer(std::string_view bytes);
    void forward();
    void closeTcp();
    void peerGone(const char* why);

    // Common bring-up.
    void echoOff(const std::vector<std::string>& args, bool hasArgs);
    void echoOn(const std::vector<std::string>& args, bool hasArgs);
    void attention(const std::vector<std::string>& args, bool hasArgs);
    void signalQuality(const std::vector<std::string>& args, bool hasArgs);
    void openApplication(const std::vector<std::string>& args, bool hasArgs);
    void pdpContext(const std::vector<std::string>& args, bool hasArgs);
    void gprsAttach(const std::vector<std::string>& args, bool hasArgs);
    // "AT+WIP" set.
    void wipConfigure(const std::vector<std::string>& args, bool hasArgs);
    void wipBearer(const std::vector<std::string>& args, bool hasArgs);
    void wipCreate(const std::vector<std::string>& args, bool hasArgs);
    void wipData(const std::vector<std::string>& args, bool hasArgs);
    // "AT#" set.
    void hashSetting(const std::vector<std::string>& args, bool hasArgs);
    void hashDleMode(const std::vector<std::string>& args, bool hasArgs);
    void hashConnectionStop(const std::vector<std::string>& args, bool hasArgs);
    void hashConnectionStart(const std::vector<std::string>& args, bool hasArgs);
    void hashTcpServer(const std::vector<std::string>& args, bool hasArgs);
    void hashTcpPort(const std::vector<std::string>& args, bool hasArgs);
    void hashOpenTcp(const std::vector<std::string>& args, bool hasArgs);

    static const AtCommand kCommands[];

    EventLoop& loop_;
    const ModemSetup setup_;
    Output output_;
    LineReady lineReady_;
    LineAssembler lines_{512};
    LineAssembler traceLines_{512};
    bool echo_ = true;
    long long urcChances_ = 0;
    size_t nextUrc_ = 0;
    bool silent_ = false;
    bool dataMode_ = false;
    bool transparent_ = false;
    bool swallowLineFeed_ = false;
    // The escaped mode: a DLE came, the next byte is plain data.
    bool dlePending_ = false;
    // The transparent mode: bytes that may be the escape, held until the
    // quiet line after them decides, and when the line last carried data.
    std::string escapeHeld_;
    TimerId escapeTimer_ = kNoTimer;
    Clock::time_point lastLineData_{};
    // GPRS and IP state of the two command sets.
    bool attached_ = false;
    bool wipStack_ = false;
    bool wipBearerOpen_ = false;
    bool wipBearerUp_ = false;
    bool gprsActive_ = false;
    std::string hashHost_, hashPort_;
    bool hashDleCoding_ = true;  // AT#DLEMODE=1,1
    TimerId activationTimer_ = kNoTimer;
    TimerId networkDownTimer_ = kNoTimer;
    // TCP.
    int tcp_ = -1;
    bool connecting_ = false;
    std::string peerName_;
    std::function<void(bool)> connectDone_;
    TimerId connectTimer_ = kNoTimer;
    std::string forwarding_;  // serial-line data not yet sent to the peer
    TimerId forwardTimer_ = kNoTimer;
    OutputQueue toPeer_;
};
