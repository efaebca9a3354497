// SPDX-License-Identifier: BSD-2-Clause
// A receiver box: the link (transport) to the library, the receiver behind
// it and the box's own commands and status lines.
//
// The box routes its link to one channel at a time: the receiver's COM1 (the
// normal state) or the GSM modem, switched by the box commands "$VRS+9" and
// "$VRS+" (to the modem) and "$VRS-" (back). While the link is on the
// receiver, the modem's serial line is wired to the receiver's COM2: a TCP
// connection the modem keeps open in data mode then carries the caster's
// corrections into COM2 and the receiver's COM2 logs back to the caster.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "byte_record.h"
#include "event_loop.h"
#include "line_assembler.h"
#include "modem.h"
#include "options.h"
#include "receiver.h"
#include "sequence_scanner.h"
#include "transport.h"

class Box {
  public:
    // com2Record, when given, gets every byte the receiver's COM2 receives.
    Box(EventLoop& loop, const BoxOptions& options, std::unique_ptr<Transport> link,
        std::unique_ptr<ByteRecord> com2Record = nullptr);
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // "box NAME ready pty /dev/pts/5" or "box NAME ready bt 001122334455".
    std::string readyLine() const;

    // The status line as the box sends it, line end included.
    std::string statusLine() const;

    bool onModemChannel() const { return channel_ == Channel::Modem; }
    const Receiver& receiver() const { return receiver_; }
    const Modem* modem() const { return modem_.get(); }

  private:
    enum class Channel { Receiver, Modem };

    void linkConnected();
    void linkReceived(std::string_view bytes);
    // The two routes of the link's bytes; each returns the bytes it took,
    // which is less than all when a box command switched the channel.
    size_t receiverChannelInput(std::string_view bytes);
    size_t modemChannelInput(std::string_view bytes);
    void handleLine(std::string_view line);
    void switchChannel(Channel channel);
    // The stream-loss fault, armed when the modem's data connection was
    // handed over to the receiver, disarmed when the link takes the modem.
    void armStreamLoss(bool streamHandedOver);
    void modemOutput(std::string_view bytes);
    bool modemLineReady() const;
    // The receiver's logs and replies and the status lines: bounded by the
    // receiver's port buffer, whole lines dropped while it is full.
    void sendFromReceiverSide(std::string_view text);
    // Handles the "$..." commands of the box itself; false for other lines.
    bool boxCommand(std::string_view line);
    void startStatusLines(int periodS);
    void stopStatusLines();
    void receiverOutput(ReceiverPort port, std::string_view text);
    void receiverRateChanged(ReceiverPort port, int baudRate);
    // Every byte the box sends goes through here, so the drop fault can count.
    void sendToLink(std::string_view text);

    EventLoop& loop_;
    const BoxOptions options_;
    std::unique_ptr<Transport> link_;
    Receiver receiver_;
    std::unique_ptr<Modem> modem_;  // none in a box without a modem
    std::unique_ptr<ByteRecord> com2Record_;
    Channel channel_ = Channel::Receiver;
    LineAssembler lines_{512};
    // The box's own commands as it finds them among the modem's bytes, which
    // may be binary: byte for byte, line end included.
    SequenceScanner modemChannelCommands_{{"$VRS-\r\n", "$VRS+9\r\n", "$VRS+\r\n"}};
    TimerId heldBytesTimer_ = kNoTimer;
    TimerId statusTimer_ = kNoTimer;
    TimerId streamLossTimer_ = kNoTimer;
    int streamLosses_ = 0;
    std::set<TimerId> delayedLines_;
    long long sentOnConnection_ = 0;
    int dropsDone_ = 0;
    long long droppedLines_ = 0;
    bool linkDropped_ = false;
};
