// SPDX-License-Identifier: BSD-2-Clause
// The recorded conversations of tests/data/transcripts replayed against the
// library: the box's chunks come at their recorded times after the library's
// send that they followed, and the library must send exactly the recorded
// bytes and get through the flow on the recorded replies. When the library
// changes what it sends on purpose, or the simulator what it answers,
// scripts/record-transcripts records them anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "fakes/ntrip_fixture.h"
#include "flows.h"
#include "transcript.h"

namespace {

const std::string kTranscripts = std::string(GNSSLINK_SOURCE_DIR) + "/tests/data/transcripts";

std::vector<std::string> transcriptNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kTranscripts))
        if (entry.path().extension() == ".log") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Plays the box's part of a transcript on a fake peer: each run of box
// chunks is delivered once the library has sent everything the transcript
// has before it, at the recorded delays after that.
class RecordedBox {
public:
    RecordedBox(const Transcript& transcript, std::shared_ptr<FakePeer> peer)
        : transcript_(transcript), peer_(std::move(peer)) {
        peer_->onReceive = [this](const std::string& text) {
            sent_ += text;
            playDue();
        };
        playDue();
    }
    ~RecordedBox() { peer_->onReceive = nullptr; }

private:
    void playDue() {
        const auto& chunks = transcript_.chunks;
        while (next_ < chunks.size()) {
            const TranscriptChunk& chunk = chunks[next_];
            if (chunk.fromLibrary) {
                // Waits for the library to have sent this chunk too, and only
                // while what it sent is what the transcript holds.
                const size_t end = expected_.size() + chunk.bytes.size();
                if (sent_.size() < end || sent_.compare(0, end, expected_ + chunk.bytes) != 0) return;
                expected_ += chunk.bytes;
                anchorRecorded_ = chunk.ms;
                anchorNow_ = nowMs();
            } else {
                peer_->deliver(chunk.bytes, anchorNow_ + (chunk.ms - anchorRecorded_));
            }
            ++next_;
        }
    }

    const Transcript& transcript_;
    std::shared_ptr<FakePeer> peer_;
    std::string sent_, expected_;
    size_t next_ = 0;
    int64_t anchorRecorded_ = 0, anchorNow_ = 0;
};

class TranscriptReplay : public NtripFixture, public testing::WithParamInterface<std::string> {};

TEST_P(TranscriptReplay, TheLibrarySendsTheRecordedBytesAndAcceptsTheReplies) {
    const Transcript transcript = readTranscript(kTranscripts + "/" + GetParam() + ".log");
    ASSERT_FALSE(transcript.chunks.empty());
    const std::string flow = transcript.value("flow");
    if (flow == kStartUpFlow) {
        // The supervisor opens the port itself.
        serialClose(serialPort.exchange(kNoSerial));
        peer = radio.addDevice(kBaseAddress);
        RecordedBox box(transcript, peer);
        EXPECT_EQ(runLinkStartUp(kBaseAddress), BtOnline);
        EXPECT_EQ(baseLink.extendedBox.load(), 1);
    } else {
        ASSERT_EQ(flow, kNtripFlow);
        peer = connectBase();
        setFlowParameters(transcript);
        RecordedBox box(transcript, peer);
        const NtripFlowResult result = runNtripFlow(transcript);
        EXPECT_EQ(result.download, 1);
        EXPECT_EQ(std::to_string(result.rows), transcript.value("rows"));
        EXPECT_EQ(result.stream, 1);
    }
    EXPECT_EQ(escapeBytes(peer->sent()), escapeBytes(transcript.sentBy(true)));
}

INSTANTIATE_TEST_SUITE_P(Recorded, TranscriptReplay, testing::ValuesIn(transcriptNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return camelCaseName(info.param); });

}  // namespace
