// A receiver box: the link (transport) to the library, the receiver behind
// it and the box's own commands and status lines.
//
// The box routes its link to one channel at a time. Today that is always the
// receiver's COM1; the GSM modem joins as the second channel, switched by the
// box commands "$VRS+", "$VRS+9" and "$VRS-", and the receiver's COM2 is where
// the modem's correction stream will arrive (receiverOutput routes COM2 there).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "event_loop.h"
#include "line_assembler.h"
#include "options.h"
#include "receiver.h"
#include "transport.h"

class Box {
  public:
    Box(EventLoop& loop, const BoxOptions& options, std::unique_ptr<Transport> link);
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    // "box NAME ready pty /dev/pts/5" or "box NAME ready bt 001122334455".
    std::string readyLine() const;

    // The status line as the box sends it, line end included.
    std::string statusLine() const;

  private:
    void linkConnected();
    void linkReceived(std::string_view bytes);
    void handleLine(std::string_view line);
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
    LineAssembler lines_{512};
    TimerId statusTimer_ = kNoTimer;
    std::set<TimerId> delayedLines_;
    long long sentOnConnection_ = 0;
    int dropsDone_ = 0;
    bool linkDropped_ = false;
};
