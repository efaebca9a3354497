// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "receiver_commands.h"
#include "receiver_logs.h"
#include "sentences.h"

namespace {

// Checks the text side of the simulated receiver, from the checksums that frame a sentence up to
// whole logs. runReceiverCommand turns a command line into a reply and changes a ReceiverState;
// buildLog then renders a log from a setup, that state, a time and an optional RtkStatus. Many
// tests chain the two on one state, so the order of the commands matters. fieldsOf cuts a single
// framed sentence at its commas, with the sentence name at index 0, and needs the "*" to be
// present.
std::vector<std::string> fieldsOf(std::string_view sentence) {
    // "$BODY*hh\r\n" -> the comma-separated fields of BODY.
    const std::string_view body = sentence.substr(1, sentence.find('*') - 1);
    // Starting with one empty field keeps back() valid from the first character and gives one
    // field more than there are commas. "AB,,C" becomes "AB", "" and "C", so empty fields hold
    // their index.
    std::vector<std::string> fields(1);
    for (char c : body) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Latitude and longitude are signed decimal degrees, with west negative, and 650.0 is the height
// before the undulation is taken off. The 9 is the satellite count, which the GGA and GSV tests
// expect to see again.
const ReceiverSetup kMadrid{40.4168, -3.7038, 650.0, 9, 1};
// A fixed time lets the expected sentences be written out in full. It has to appear as 120000.00,
// which is UTC with no leap seconds added.
const WallTime kNoon = WallTime(std::chrono::seconds(1'700'049'600));  // 2023-11-15 12:00:00 UTC

TEST(BoxsimSentences, NmeaChecksumOfAKnownSentence) {
    // The checksum covers the text between "$" and "*", leaving both out, so the same body serves
    // for the bare checksum and the framed sentence.
    EXPECT_EQ(nmeaChecksum("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"), 0x47);
    EXPECT_EQ(nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
              "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    // The checksum is the XOR of the characters: 0x41 ^ 0x42 = 0x03. The small result also shows
    // that it is padded to two digits.
    EXPECT_EQ(nmeaSentence("AB"), "$AB*03\r\n");
}

TEST(BoxsimSentences, AsciiLogCrcOfAKnownLog) {
    const std::string body =
        "BESTPOSA,COM1,0,47.0,FINESTEERING,1803,27504.000,00000000,6145,9603;SOL_COMPUTED,L1_FLOAT,"
        "32.81519645735,35.00791046612,19.9359,20.3000,WGS84,0.0363,0.0538,0.0956,\"0\",3.000,0."
        "000,18,9,9,0,0,"
        "00,00,01";
    // The CRC is taken over the body without its "#", and asciiLog then writes it after the "*" as
    // eight lower-case hex digits.
    EXPECT_EQ(asciiLogCrc(body), 0xecbd3409u);
    EXPECT_EQ(asciiLog(body), "#" + body + "*ecbd3409\r\n");
}

// A command line and the exact reply it must get on a receiver with fresh state.
struct CommandCase {
    const char* line;
    std::string_view reply;
};

TEST(BoxsimReceiverCommands, RepliesToTheCommandSet) {
    // The refusals come in three kinds. An unknown first word is an invalid command, an unknown
    // log name is an invalid message, and a known command with missing, malformed or out-of-range
    // arguments is an invalid option; a bare LOG is therefore an option error. Words match in
    // either case, and UNLOG of a log that is not running still gets the OK reply.
    const CommandCase cases[] = {
        {"UNLOGALL COM1", kOkReply},
        {"UNDULATION USER 0.0", kOkReply},
        {"LOG GPGGALONG ONTIME 1", kOkReply},
        {"LOG GPGSA ONTIME 1", kOkReply},
        {"LOG GPGST ONTIME 1", kOkReply},
        {"LOG GPGSV ONTIME 1", kOkReply},
        {"ECUTOFF 10", kOkReply},
        {"LOG FIX", kOkReply},
        {"FIX POSITION 40.1 -3.5 700.25", kOkReply},
        {"DGPSTXID RTCM 0", kOkReply},
        {"LOG GPGGA COM1 ONTIME 5", kOkReply},
        {"LOG COM2 RTCM1004 ONTIME 1 0.5", kOkReply},
        {"LOG COM2 RTCAOBS2 ONTIME 1", kOkReply},
        {"LOG COM2 CMROBS ONTIME 1", kOkReply},
        {"LOG COM2 RTCM1004 EVERY 1", kInvalidOptionReply},
        {"UNLOG COM2 RTCM1004", kOkReply},
        {"UNLOG COM2 NOSUCHLOG", kInvalidMessageReply},
        {"LOG COM2 GPGGA ONTIME 10 0.5", kOkReply},
        {"LOG COM2 GPGGA ONCE", kOkReply},
        {"COM COM2 9600 N 8 1 N OFF", kOkReply},
        {"INTERFACEMODE COM2 RTCMV3 NOVATEL OFF", kOkReply},
        {"INTERFACEMODE COM2 CMR NOVATEL OFF", kOkReply},
        {"FIX NONE", kOkReply},
        {"SAVECONFIG", kOkReply},
        {"RTKSOURCE AUTO ANY", kOkReply},
        {"LOG REFSTATIONA ONTIME 10", kOkReply},
        {"NMEATALKER AUTO", kOkReply},
        {"log gpgsa ontime 0.2", kOkReply},
        {"FRESET", kOkReply},
        {"NVMRESTORE", kOkReply},
        {"HELLO", kInvalidCommandReply},
        {"LOG", kInvalidOptionReply},
        {"LOG GPGSA ONTIME", kInvalidOptionReply},
        {"LOG GPGSA ONTIME 0", kInvalidOptionReply},
        {"LOG GPGSA EVERY 1", kInvalidOptionReply},
        {"LOG NOSUCHLOG ONTIME 1", kInvalidMessageReply},
        {"ECUTOFF high", kInvalidOptionReply},
        {"ECUTOFF 91", kInvalidOptionReply},
        {"FIX POSITION 40.1 -3.5", kInvalidOptionReply},
        {"FIX POSITION 95 -3.5 10", kInvalidOptionReply},
        {"UNDULATION USER", kInvalidOptionReply},
        {"COM COM2 9601 N 8 1 N OFF", kInvalidOptionReply},
        {"COM COM9 9600", kInvalidOptionReply},
        {"INTERFACEMODE COM2 MORSE NOVATEL OFF", kInvalidOptionReply},
        {"DGPSTXID RTCM", kInvalidOptionReply},
        {"NMEATALKER XX", kInvalidOptionReply},
        {"UNLOGALL COM7", kInvalidOptionReply},
    };
    for (const CommandCase& c : cases) {
        // A new state for each row keeps an earlier FIX, COM or LOG from affecting a later reply,
        // so rows can be added or moved freely.
        ReceiverState state;
        EXPECT_EQ(runReceiverCommand(state, ReceiverPort::Com1, c.line).reply, c.reply) << c.line;
    }
}

TEST(BoxsimReceiverCommands, LogTakesThePortBeforeOrAfterTheMessage) {
    ReceiverState state;
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGGA COM2 ONTIME 5");
    runReceiverCommand(state, ReceiverPort::Com1, "LOG COM3 GPGSA ONTIME 2");
    // This command arrives on Com2, so THISPORT must resolve to Com2. The next one names no port
    // and falls back to the port it arrived on, Com1.
    runReceiverCommand(state, ReceiverPort::Com2, "LOG THISPORT GPGST ONTIME 1");
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGSV ONTIME 0.5");
    // The entries are checked by index, so this also relies on new logs being appended in the
    // order they were asked for.
    ASSERT_EQ(state.periodicLogs.size(), 4u);
    EXPECT_EQ(state.periodicLogs[0].port, ReceiverPort::Com2);
    EXPECT_EQ(state.periodicLogs[0].message, LogMessage::Gpgga);
    EXPECT_DOUBLE_EQ(state.periodicLogs[0].periodS, 5);
    EXPECT_EQ(state.periodicLogs[1].port, ReceiverPort::Com3);
    EXPECT_EQ(state.periodicLogs[1].message, LogMessage::Gpgsa);
    EXPECT_EQ(state.periodicLogs[2].port, ReceiverPort::Com2);
    EXPECT_EQ(state.periodicLogs[3].port, ReceiverPort::Com1);
    EXPECT_DOUBLE_EQ(state.periodicLogs[3].periodS, 0.5);
}

TEST(BoxsimReceiverCommands, OnceLogsAreWrittenNotKept) {
    ReceiverState state;
    const CommandResult result =
        runReceiverCommand(state, ReceiverPort::Com1, "LOG COM2 GPGGA ONCE");
    // A ONCE request goes back to the caller in onceLogs and leaves the state alone; otherwise it
    // would be repeated like a periodic log.
    EXPECT_TRUE(state.periodicLogs.empty());
    ASSERT_EQ(result.onceLogs.size(), 1u);
    EXPECT_EQ(result.onceLogs[0].port, ReceiverPort::Com2);
    // With no trigger at all, LOG behaves as ONCE.
    EXPECT_EQ(runReceiverCommand(state, ReceiverPort::Com1, "LOG FIX").onceLogs[0].message,
              LogMessage::Fix);
}

TEST(BoxsimReceiverCommands, CorrectionLogsAreAcceptedButNotWritten) {
    ReceiverState state;
    const CommandResult result =
        runReceiverCommand(state, ReceiverPort::Com1, "LOG COM2 RTCM1004 ONTIME 1");
    EXPECT_EQ(result.reply, kOkReply);
    // The reply is OK, yet the request is in neither list, so a caller that writes logs from those
    // lists sends nothing for it.
    EXPECT_TRUE(result.onceLogs.empty());
    EXPECT_TRUE(state.periodicLogs.empty());
}

TEST(BoxsimReceiverCommands, AskingAgainReplacesTheRate) {
    ReceiverState state;
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGGALONG ONTIME 1");
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGGALONG ONTIME 5");
    // The same message on the same port keeps a single entry. A second one would send the log at
    // both rates.
    ASSERT_EQ(state.periodicLogs.size(), 1u);
    EXPECT_DOUBLE_EQ(state.periodicLogs[0].periodS, 5);
}

TEST(BoxsimReceiverCommands, UnlogallStopsThePortNamedOrAll) {
    ReceiverState state;
    const char* logs[] = {"LOG GPGGALONG ONTIME 1", "LOG GPGSA ONTIME 1",
                          "LOG COM2 GPGGA ONTIME 10"};
    for (const char* l : logs) runReceiverCommand(state, ReceiverPort::Com1, l);
    // The flag tells the caller that the list of periodic logs is no longer what it was.
    EXPECT_TRUE(runReceiverCommand(state, ReceiverPort::Com1, "UNLOGALL COM1").periodicLogsChanged);
    ASSERT_EQ(state.periodicLogs.size(), 1u);
    EXPECT_EQ(state.periodicLogs[0].port, ReceiverPort::Com2);
    // Asks for all three again. The COM2 log survived the first UNLOGALL, so its request repeats
    // an existing one.
    for (const char* l : logs) runReceiverCommand(state, ReceiverPort::Com1, l);
    // Without a port the command clears every port, not just the one it arrived on: the COM2 log
    // has to go too.
    runReceiverCommand(state, ReceiverPort::Com1, "UNLOGALL");
    EXPECT_TRUE(state.periodicLogs.empty());
}

TEST(BoxsimReceiverCommands, UnlogStopsOneLog) {
    ReceiverState state;
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGGALONG ONTIME 1");
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGSA ONTIME 1");
    EXPECT_EQ(runReceiverCommand(state, ReceiverPort::Com1, "UNLOG GPGSA").reply, kOkReply);
    // What remains is the other log on the same port, so UNLOG matches on the message and not on
    // the port alone.
    ASSERT_EQ(state.periodicLogs.size(), 1u);
    EXPECT_EQ(state.periodicLogs[0].message, LogMessage::GpggaLong);
}

TEST(BoxsimReceiverCommands, ComReportsARateChange) {
    ReceiverState state;
    const CommandResult changed =
        runReceiverCommand(state, ReceiverPort::Com1, "COM COM1 57600 N 8 1 N OFF");
    ASSERT_TRUE(changed.rateChange.has_value());
    EXPECT_EQ(changed.rateChange->port, ReceiverPort::Com1);
    EXPECT_EQ(changed.rateChange->baudRate, 57600);
    // The first command stored 57600 in the state, so repeating it changes nothing and rateChange
    // stays empty. A caller can thus treat a filled rateChange as a real change of speed.
    EXPECT_FALSE(
        runReceiverCommand(state, ReceiverPort::Com1, "COM COM1 57600 N 8 1 N OFF").rateChange);
}

TEST(BoxsimReceiverCommands, FresetForgetsEverything) {
    ReceiverState state;
    runReceiverCommand(state, ReceiverPort::Com1, "LOG GPGSA ONTIME 1");
    runReceiverCommand(state, ReceiverPort::Com1, "ECUTOFF 20");
    runReceiverCommand(state, ReceiverPort::Com1, "FRESET");
    EXPECT_TRUE(state.periodicLogs.empty());
    // The cutoff returns to the named default and not to zero, so the test follows if that default
    // is changed.
    EXPECT_DOUBLE_EQ(state.elevationCutoff, kDefaultElevationCutoff);
}

TEST(BoxsimReceiverLogs, LongGgaFromTheStaticPosition) {
    ReceiverState state;
    const std::string gga =
        buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon);
    // Degrees become degrees and minutes: 0.4168 x 60 = 25.008 gives 4025.0080000, and 0.7038 x 60
    // = 42.228 gives 00342.2280000, with W in place of the minus sign. The altitude is the height
    // less the undulation, 650.0 - 51.2 = 598.8. With no RtkStatus passed the quality is 1 and the
    // last two fields stay empty.
    EXPECT_EQ(gga,
              nmeaSentence(
                  "GPGGA,120000.00,4025.0080000,N,00342.2280000,W,1,09,0.8,598.800,M,51.200,M,,"));
    runReceiverCommand(state, ReceiverPort::Com1, "UNDULATION USER 0.0");
    const auto fields =
        fieldsOf(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon));
    // With the user undulation at 0.0 nothing is subtracted, so the altitude is the full height
    // and the undulation field follows the command.
    EXPECT_EQ(fields[9], "650.000");
    EXPECT_EQ(fields[11], "0.000");
}

TEST(BoxsimReceiverLogs, GgaWithRtkCorrections) {
    const ReceiverState state;
    // The members are the solution, the age of the corrections in seconds and the station number.
    // The age is rounded to one decimal, 2.04 to 2.0 and 14.26 below to 14.3, and the station is
    // padded to four digits, 614 to 0614.
    const RtkStatus rtk{RtkStatus::Solution::Fixed, 2.04, 2003};
    EXPECT_EQ(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon, rtk),
              nmeaSentence("GPGGA,120000.00,4025.0080000,N,00342.2280000,W,4,09,0.8,598.800,M,"
                           "51.200,M,2.0,2003"));
    // Float while the corrections grow old: quality 5, the age still shown.
    const RtkStatus ageing{RtkStatus::Solution::Float, 14.26, 2003};
    EXPECT_EQ(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon, ageing),
              nmeaSentence("GPGGA,120000.00,4025.0080000,N,00342.2280000,W,5,09,0.8,598.800,M,"
                           "51.200,M,14.3,2003"));
    EXPECT_EQ(buildLog(LogMessage::Gpgga, ReceiverPort::Com2, kMadrid, state, kNoon, rtk),
              nmeaSentence("GPGGA,120000.00,4025.0080,N,00342.2280,W,4,09,0.8,598.80,M,51.20,M,"
                           "2.0,2003"));
    // Code corrections only: DGPS, quality 2, with their age and station.
    const RtkStatus dgps{RtkStatus::Solution::Dgps, 3.0, 614};
    EXPECT_EQ(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon, dgps),
              nmeaSentence("GPGGA,120000.00,4025.0080000,N,00342.2280000,W,2,09,0.8,598.800,M,"
                           "51.200,M,3.0,0614"));
    // Without a position there is no RTK solution either.
    ReceiverSetup blind = kMadrid;
    // Three satellites are too few for a position, and that outranks the Fixed status still passed
    // in: quality must be 0, not 4.
    blind.satellites = 3;
    const auto fields =
        fieldsOf(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, blind, state, kNoon, rtk));
    EXPECT_EQ(fields[6], "0");
}

// GST's error figures follow the solution: metres on its own, half a metre
// with code corrections, decimetres float, a centimetre or two fixed.
TEST(BoxsimReceiverLogs, GstAccuracyFollowsTheSolution) {
    const ReceiverState state;
    // The rows are the first one scaled by 0.4, 0.1 and 0.01, so 1.2 becomes 0.48, 0.12 and 0.012.
    // The 32.0 is the orientation of the error ellipse, an angle, and stays the same throughout.
    const struct {
        RtkStatus::Solution solution;
        const char* figures;  // after the time
        double lowest, highest;  // of the latitude and longitude errors (m)
    } cases[] = {
        {RtkStatus::Solution::None, "1.2,1.8,1.1,32.0,1.4,1.3,2.6", 1.0, 5.0},
        {RtkStatus::Solution::Dgps, "0.48,0.72,0.44,32.0,0.56,0.52,1.04", 0.3, 0.8},
        {RtkStatus::Solution::Float, "0.12,0.18,0.11,32.0,0.14,0.13,0.26", 0.1, 0.5},
        {RtkStatus::Solution::Fixed, "0.012,0.018,0.011,32.0,0.014,0.013,0.026", 0.01, 0.02},
    };
    for (const auto& c : cases) {
        const RtkStatus rtk{c.solution, 1.0, 7};
        const std::string gst = buildLog(LogMessage::Gpgst, ReceiverPort::Com1, kMadrid, state, kNoon, rtk);
        EXPECT_EQ(gst, nmeaSentence(std::string("GPGST,120000.00,") + c.figures));
        const auto fields = fieldsOf(gst);
        // Fields 6 and 7 are the latitude and longitude errors. The range check stands apart from
        // the literal figures, so editing those to match new output still has to keep a plausible
        // size for the solution.
        for (int latOrLon : {6, 7}) {
            EXPECT_GE(std::stod(fields[latOrLon]), c.lowest) << gst;
            EXPECT_LE(std::stod(fields[latOrLon]), c.highest) << gst;
        }
    }
    ReceiverSetup blind = kMadrid;
    blind.satellites = 3;
    // Without a position the time is still sent and the error figures are empty, but their commas
    // stay so that the field count holds.
    EXPECT_EQ(buildLog(LogMessage::Gpgst, ReceiverPort::Com1, blind, state, kNoon),
              nmeaSentence("GPGST,120000.00,,,,,,,"));
}

TEST(BoxsimReceiverLogs, ShortGgaHasFewerDecimals) {
    const ReceiverState state;
    const auto fields =
        fieldsOf(buildLog(LogMessage::Gpgga, ReceiverPort::Com1, kMadrid, state, kNoon));
    // The short form has four decimals of minutes where the long form has seven, and two of
    // altitude where the long form has three.
    EXPECT_EQ(fields[2], "4025.0080");
    EXPECT_EQ(fields[4], "00342.2280");
    EXPECT_EQ(fields[9], "598.80");
}

TEST(BoxsimReceiverLogs, MinutesRoundIntoTheNextDegree) {
    // 0.99999999999 x 60 is 59.9999999994, which rounds to 60.0000000 at seven decimals. The carry
    // must go into the degrees, giving 1100.0000000 and not 1060.0000000.
    const ReceiverSetup setup{10.99999999999, 0.5, 0, 9, 1};
    const auto fields = fieldsOf(
        buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, setup, ReceiverState{}, kNoon));
    EXPECT_EQ(fields[2], "1100.0000000");
    EXPECT_EQ(fields[4], "00030.0000000");
    EXPECT_EQ(fields[5], "E");
}

TEST(BoxsimReceiverLogs, FixPositionMovesTheReportedPosition) {
    ReceiverState state;
    runReceiverCommand(state, ReceiverPort::Com1, "FIX POSITION -33.5 151.25 100.0");
    // kMadrid is passed unchanged, so the position held in the state has to win over the one in
    // the setup. -33.5 becomes 33 degrees 30 minutes S.
    const auto fields =
        fieldsOf(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon));
    EXPECT_EQ(fields[2], "3330.0000000");
    EXPECT_EQ(fields[3], "S");
    EXPECT_EQ(fields[4], "15115.0000000");
    EXPECT_EQ(fields[5], "E");
    const std::string fix = buildLog(LogMessage::Fix, ReceiverPort::Com1, kMadrid, state, kNoon);
    EXPECT_TRUE(fix.starts_with("#FIXA,COM1,")) << fix;
    // Unlike GGA, this log gives signed decimal degrees, so south shows as a minus sign and there
    // is no hemisphere letter.
    EXPECT_NE(fix.find(";POSITION,-33.500000000,151.250000000,100.0000*"), std::string::npos)
        << fix;
    // The CRC covers the text between "#" and "*".
    const size_t star = fix.find('*');
    // Eight hex digits and the terminating null.
    char crc[9];
    // star counts from the "#", so the text after it is star - 1 characters long.
    std::snprintf(crc, sizeof crc, "%08x", asciiLogCrc(std::string_view(fix).substr(1, star - 1)));
    EXPECT_EQ(fix.substr(star + 1), std::string(crc) + "\r\n");
}

TEST(BoxsimReceiverLogs, HighCutoffLosesTheFix) {
    ReceiverState state;
    // A cutoff of 30 leaves six of the nine satellites, still enough for a position. The 60 set
    // later on the same state replaces it and leaves two, which is not.
    runReceiverCommand(state, ReceiverPort::Com1, "ECUTOFF 30");
    auto gga = fieldsOf(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon));
    EXPECT_EQ(gga[6], "1");
    EXPECT_EQ(gga[7], "06");
    runReceiverCommand(state, ReceiverPort::Com1, "ECUTOFF 60");
    gga = fieldsOf(buildLog(LogMessage::GpggaLong, ReceiverPort::Com1, kMadrid, state, kNoon));
    // The sentence keeps its name and 14 fields when the position is lost; the values go empty
    // instead of the fields being left out.
    EXPECT_EQ(gga.size(), 15u);
    EXPECT_EQ(gga[2], "");
    EXPECT_EQ(gga[6], "0");
    EXPECT_EQ(gga[7], "02");
    const auto gsa =
        fieldsOf(buildLog(LogMessage::Gpgsa, ReceiverPort::Com1, kMadrid, state, kNoon));
    // Field 2 of GSA is the fix mode, where 1 means no fix and 3 a three-dimensional one. It has
    // to agree with the GGA quality of 0.
    EXPECT_EQ(gsa[2], "1");
}

TEST(BoxsimReceiverLogs, GsaListsTheSatellitesUsed) {
    ReceiverState state;
    runReceiverCommand(state, ReceiverPort::Com1, "ECUTOFF 40");
    const auto gsa =
        fieldsOf(buildLog(LogMessage::Gpgsa, ReceiverPort::Com1, kMadrid, state, kNoon));
    // The name, two mode fields, twelve satellite slots and three dilution figures make 18,
    // however many slots are filled.
    ASSERT_EQ(gsa.size(), 18u);
    EXPECT_EQ(gsa[2], "3");
    // Takes six slots although five satellites are above 40 degrees: the empty sixth proves that
    // the list ends there.
    EXPECT_EQ((std::vector<std::string>(gsa.begin() + 3, gsa.begin() + 9)),
              (std::vector<std::string>{"05", "13", "15", "21", "29", ""}));
}

TEST(BoxsimReceiverLogs, GsvSplitsTheSkyFourToASentence) {
    const std::string gsv =
        buildLog(LogMessage::Gpgsv, ReceiverPort::Com1, kMadrid, ReceiverState{}, kNoon);
    std::vector<std::string> sentences;
    // Cuts after each line end and keeps it in the piece, so that a piece can be compared with
    // nmeaSentence output as it stands.
    for (size_t start = 0, end; (end = gsv.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        sentences.push_back(gsv.substr(start, end + 2 - start));
    }
    ASSERT_EQ(sentences.size(), 3u);
    for (size_t i = 0; i < sentences.size(); ++i) {
        const auto f = fieldsOf(sentences[i]);
        EXPECT_EQ(f[1], "3");
        EXPECT_EQ(f[2], std::to_string(i + 1));
        EXPECT_EQ(f[3], "09");
        // Each sentence has its name and three counters, then four fields per satellite. Nine
        // satellites split 4, 4 and 1, giving 4 + 16 = 20 fields twice and 4 + 4 = 8 in the last,
        // which is not padded.
        EXPECT_EQ(f.size(), i < 2 ? 20u : 8u);
        // Framing the body again must give the same text, which shows that each sentence carries
        // its own checksum.
        EXPECT_EQ(sentences[i], nmeaSentence(sentences[i].substr(1, sentences[i].find('*') - 1)));
    }
}

TEST(BoxsimReceiverLogs, RefstationWaitsForCorrections) {
    // No RtkStatus is passed, so the result is an empty string rather than a log with blank
    // fields, and callers must expect to have nothing to send.
    EXPECT_EQ(buildLog(LogMessage::RefStation, ReceiverPort::Com1, kMadrid, ReceiverState{}, kNoon),
              "");
}

}  // namespace
