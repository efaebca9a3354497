// SPDX-License-Identifier: BSD-2-Clause
// A scripted receiver box with its GSM modem, for unit tests on the virtual
// clock. It sits on a FakePeer (a LinkFixture's connectBase() or cableBase())
// and answers what the library sends, text by text (one send is one text):
//
// - The box's channel commands in both dialects. An old box (extendedBox
//   false) knows only "$VRS+\r\n" -> "Wavecom ON\r\n"; an extended box also
//   "$VRS+9\r\n" -> "Device  ON\r\n" ("Wavecom ON\r\n" with namesWavecom).
//   "$VRS-\r\n" goes back to the receiver from any state, data mode
//   included: "Wavecom OFF\r\n", or "Device  OFF\r\n" on an extended box.
//   The modem keeps its state (and data mode) while the receiver has the link.
// - The receiver side: every text is recorded and answered with
//   receiverReply ("<OK\r\n"), or by the receiver callback when one is set.
// - The modem's commands: the common bring-up (ATE0, AT+CSQ with csqLine,
//   AT+WOPEN=1/2 with the version, AT+CGDCONT, AT+CGATT), and by version
//   either the "AT#" set (version "v03") or the "AT+WIP" set (any other
//   version). A command of the other set, or any unknown AT command, gets
//   "\r\nERROR\r\n". "AT+WIPCFG=1\r\n" answers "\r\nERROR\r\n" while the IP
//   stack is already running, as after an earlier connection.
// - Data mode (after "CONNECT\r\n" or "Ok_Info_WaitingForData\r\n"): every
//   text goes to the caster callback, and the bytes it returns come back to
//   the library. A text that starts with the end-of-text byte 0x03 ends data
//   mode and is not passed on.
//
// Replies arrive replyDelayMs after the send (virtual time). Overrides set
// with answer() take precedence over everything above, also for the channel
// commands. Thread-safe; callbacks run without the modem's lock held, so
// they may call casterSends() or any other member function.
//
// Kept stable for the GSM and NTRIP tests; extend it, do not change it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_peer.h"
#include "gnsslink/gnsslink.h"

class FakeModem {
  public:
    explicit FakeModem(std::shared_ptr<FakePeer> peer);
    ~FakeModem();  // detaches from the peer
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    // --- set up before the library talks to it ---
    bool extendedBox = false;          // the link's extendedBox should match
    bool namesWavecom = false;         // an extended box that answers "Wavecom ON" / "Wavecom OFF"
    std::string version = "v04";       // reported to "AT+WOPEN=2": v03, v04, v06 or other
    std::string csqLine = "23,0\r\n";  // what follows "\r\n+CSQ: " (then "\r\nOK\r\n")
    std::string receiverReply = "<OK\r\n";
    int64_t replyDelayMs = 0;
    // From "AT#CONNECTIONSTART" to "Ok_Info_GprsActivation\r\n".
    int64_t activationDelayMs = 0;
    // Unsolicited result lines (e.g. "\r\n+CREG: 1\r\n"), as a modem sends
    // them unasked in command mode: before each reply to a modem command,
    // between the lines of a multi-line reply, and before the activation
    // message. Never in data mode, never to the box's channel commands.
    std::string unsolicited;

    // The next times texts (-1: all) that start with prefix are answered with
    // reply instead (empty: no answer at all). Earlier overrides are tried
    // first; one that has used up its times is skipped.
    void answer(const std::string& prefix, const std::string& reply, int times = -1);
    // Never answers texts that start with prefix.
    void staySilentAt(const std::string& prefix) { answer(prefix, ""); }

    // Called with each text sent in data mode; its result goes back.
    std::function<std::string(const std::string& sent)> caster;
    // Called with each text that reaches the receiver; its result goes back
    // instead of receiverReply.
    std::function<std::string(const std::string& sent)> receiver;
    // Bytes from the caster at atMs (virtual; default now), e.g. a stream.
    void casterSends(const std::string& bytes, int64_t atMs = -1);
    // Called with every text the library sends, before it is answered (to
    // look at the library's state at that moment).
    std::function<void(const std::string& sent)> observer;

    // --- what happened ---
    enum class Side { Receiver, ModemCommands, ModemData };
    Side side() const;
    std::vector<std::string> receiverTexts() const;  // as received, in order
    std::vector<std::string> modemCommands() const;  // texts the modem took in command mode
    std::string casterReceived() const;              // everything sent in data mode
    int connections() const;                         // times data mode began
    int answeredTexts() const;                       // texts that got a reply
    std::string casterHost() const;                  // from the last socket command
    std::string casterPort() const;
    std::string dataModeCommand() const;  // the last "AT+WIPDATA" or "AT#DLEMODE" command

  private:
    struct Override {
        std::string prefix;
        std::string reply;
        int times;
    };
    // The reply to text and the callback to run for it, under the lock.
    std::string handle(const std::string& text,
                       std::function<std::string(const std::string&)>* call, int64_t* extraDelay,
                       std::string* later);
    std::string modemCommand(const std::string& text, int64_t* extraDelay, std::string* later);
    std::string wipCommand(const std::string& text);
    std::string atHashCommand(const std::string& text, int64_t* extraDelay, std::string* later);
    void onText(const std::string& text);
    // reply with the unsolicited lines before it and between its lines.
    std::string withUnsolicited(const std::string& reply) const;

    std::shared_ptr<FakePeer> peer_;
    mutable std::mutex mutex_;
    std::vector<Override> overrides_;
    bool onModem_ = false;
    bool dataMode_ = false;
    bool ipStack_ = false;
    std::vector<std::string> receiverTexts_;
    std::vector<std::string> modemCommands_;
    std::string casterReceived_;
    int connections_ = 0;
    int answered_ = 0;
    std::string host_, port_, dataModeCommand_;
};

// What a modem step showed in a dialog that was open while it ran.
struct StatusDialogRun {
    int result = -1;                    // what work returned
    std::vector<std::u16string> texts;  // control 1022's texts, in order
    std::vector<int> shownBitmaps;      // of 1030..1034, those shown at the end
    std::vector<std::u16string> messageBoxes;
};

// Opens dialog templateId (105 main NTRIP dialog: with the signal pictures;
// 106 mount-point dialog: without) headless, runs work(dialog) inside it,
// ends it and reports. Attaches its own headless driver (detached after).
StatusDialogRun runInStatusDialog(int templateId, const std::function<int(HWND)>& work);
