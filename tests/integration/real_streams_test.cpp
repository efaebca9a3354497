// SPDX-License-Identifier: BSD-2-Clause
// Correction streams recorded at real stations, through the whole flow: the
// real libgnsslink.so with its dialogs shown to a script, a rover box of
// gnssbox-sim and a real caster serving the recording in a loop. What the
// receiver's COM2 receives (the simulator's com2_record) must be the
// caster's stream byte for byte, and the rover's fix must be what that
// stream gives a real receiver: RTK float and then fixed, DGPS, or no change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "caster.h"
#include "fixtures.h"
#include "harness.h"

namespace {

constexpr uint64_t kRover = 0x0011223344AAull;

enum class Gives { FloatThenFixed, Dgps, NoChange };

struct StreamCase {
    const char* name;
    const char* recording;  // a file of tests/data
    const char* format;     // the mount point's format in the source table
    const char* keyword;    // the receiver's input format it must be told
    Gives gives;
    const char* modem;      // both command sets, every version
};

// The case's name in test output, not its bytes.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

std::string readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The caster's line after the table download may reach COM2 if the link
// was already back on the receiver when the caster closed.
constexpr std::string_view kNoCarrier = "\r\nNO CARRIER\r\n";

// What COM2 got, without the modem's own line before the stream.
std::string streamPart(std::string record) {
    if (std::string_view(record).starts_with(kNoCarrier)) record.erase(0, kNoCarrier.size());
    return record;
}

// True when bytes are a stretch of the recording played in a loop: nothing
// dropped, added or changed on the way.
bool partOfTheLoop(const std::string& bytes, const std::string& recording) {
    std::string loop;
    while (loop.size() < bytes.size() + 2 * recording.size()) loop += recording;
    return loop.find(bytes) != std::string::npos;
}

class RealStream : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override {
        const StreamCase& c = GetParam();
        CasterOptions options;
        options.recording = c.recording;
        options.sourceTable = std::string("Station;") + c.format +
                              ";1004(1),1006(10);2;GPS+GLO;NONE;USA;44.06;-121.31;0;0;receiver;none;B;N;"
                              "9600;none";
        // A whole recording reaches COM2 within a few seconds.
        options.chunkBytes = 1200;
        caster = std::make_unique<Caster>(options);
        recording = readAll(Caster::recordingPath(c.recording));
        // Float lasts 4 s of real time: long enough to be seen after the flow
        // has returned, even on a loaded machine.
        sim = std::make_unique<Simulator>(
            std::vector<std::string>{"--time-scale", "0.1", "--verbose", "--box",
                                     std::string("name=rover,modem=") + c.modem + ",transport=bt:" +
                                         space.radio() + ":0011223344AA,rtk_fixed_after=40,com2_record=" +
                                         recordPath()},
            space.path("sim.log"));
        ASSERT_TRUE(sim->waitReady(1));
        space.writePairingFile(Workspace::pairingRecord(0, kRover, 0, 0));
        space.writeNtripSettings(caster->host(), caster->port(), caster->user(), caster->password());
        std::ofstream(space.path("script")) << kNtripFlowScript;
        setenv("GNSSLINK_UI", ("script:" + space.path("script")).c_str(), 1);
        setenv("GNSSLINK_UI_TRANSCRIPT", space.path("transcript").c_str(), 1);
    }
    void TearDown() override {
        if (loaded) library.DllUnload();
    }

    int runFlow() { return configureNtripOnceOnline(library, loaded); }
    std::string recordPath() const { return space.path("com2"); }

    Workspace space;
    std::unique_ptr<Caster> caster;
    std::unique_ptr<Simulator> sim;
    std::string recording;
    Library library;
    bool loaded = false;
};

TEST_P(RealStream, ComTwoGetsTheStreamWholeAndTheFixIsWhatItGives) {
    const StreamCase& c = GetParam();
    ASSERT_EQ(runFlow(), 1) << readAll(space.path("transcript")) << sim->log();
    EXPECT_NE(sim->log().find(std::string("INTERFACEMODE COM2 ") + c.keyword + " NOVATEL OFF"), std::string::npos)
        << sim->log();

    // The fix of every GGA line the rover sends from the hand-over on, until
    // COM2 has had the whole recording and twenty more lines have come.
    std::vector<int> qualities;
    size_t linesAfterAWholeLoop = 0;
    const auto wholeLoop = [&] {
        return fileSize(recordPath()) >= static_cast<long long>(recording.size() + kNoCarrier.size());
    };
    readUntilLine(
        library.RRead,
        [&](const std::string& line) {
            const int quality = ggaQuality(line);
            if (quality < 0) return false;
            qualities.push_back(quality);
            if (wholeLoop()) ++linesAfterAWholeLoop;
            const bool fixedSeen = std::find(qualities.begin(), qualities.end(), 4) != qualities.end();
            return linesAfterAWholeLoop >= 20 && (c.gives != Gives::FloatThenFixed || fixedSeen);
        },
        90000);
    ASSERT_GE(linesAfterAWholeLoop, 20u) << "COM2 got " << fileSize(recordPath()) << " bytes\n" << sim->log();

    const std::string stream = streamPart(readAll(recordPath()));
    EXPECT_GE(stream.size(), recording.size());
    EXPECT_TRUE(partOfTheLoop(stream, recording)) << "COM2 did not get the caster's bytes unchanged";

    const std::vector<int> last(qualities.end() - 20, qualities.end());
    std::vector<int> corrected;  // the qualities once corrections took effect
    for (int q : qualities) {
        if (q != 1 || !corrected.empty()) corrected.push_back(q);
    }
    switch (c.gives) {
        case Gives::FloatThenFixed:
            ASSERT_FALSE(corrected.empty());
            EXPECT_EQ(corrected.front(), 5) << "float before fixed";
            EXPECT_EQ(last.back(), 4);
            for (size_t i = 1; i < corrected.size(); ++i) {
                EXPECT_FALSE(corrected[i - 1] == 4 && corrected[i] == 5) << "fixed fell back while corrections came";
            }
            break;
        case Gives::Dgps:
            EXPECT_EQ(last, std::vector<int>(20, 2));
            for (int q : qualities) EXPECT_TRUE(q == 1 || q == 2) << q;
            break;
        case Gives::NoChange:
            EXPECT_EQ(qualities, std::vector<int>(qualities.size(), 1));
            break;
    }
}

std::string caseName(const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; }

// RTCM 3 rows take the transparent data mode, RTCM 2 rows the escaping one
// (RTCM 2 bytes hold neither DLE nor ETX).
INSTANTIATE_TEST_SUITE_P(
    Recordings, RealStream,
    ::testing::Values(
        StreamCase{"OregonLegacyObservationsWithTheirStation", "rtcm3/orgn-bndm-legacy.rtcm3", "RTCM 3.1", "RTCMV3",
                   Gives::FloatThenFixed, "v04"},
        StreamCase{"MgexMsm7WithoutAStationMessage", "rtcm3/mgex-stfu7-msm7.rtcm3", "RTCM 3.2", "RTCMV3",
                   Gives::NoChange, "v03"},
        StreamCase{"OregonRtcm2Types18And19", "rtcm2/orgn-bend.rtcm2", "RTCM 2.3", "RTCM", Gives::FloatThenFixed,
                   "v03"},
        StreamCase{"SaposRtcm2CodeCorrections", "rtcm2/sapos-eps-ni.rtcm2", "RTCM 2.3", "RTCM", Gives::Dgps, "v06"},
        StreamCase{"BevTransformationMessagesOnly", "rtcm3/bev-transform-1021-1025.rtcm3", "RTCM 3.1", "RTCMV3",
                   Gives::NoChange, "v04"}),
    caseName);

}  // namespace
