// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds command lines to parseOptions and checks the SimOptions it fills in, or that it refuses
// the line. Tests go through parse, which puts a program name ahead of the arguments, so an empty
// list still makes a one-entry argv. The environment's time scale comes in as a plain argument,
// null when there is none, so no test touches the real environment. Several tests reuse one
// SimOptions and read boxes[0] after a later call, which relies on a successful parse replacing
// the earlier boxes.
bool parse(std::vector<std::string> args, SimOptions* options, std::string* error,
           const char* envTimeScale = nullptr) {
    std::vector<const char*> argv{"gnssbox-sim"};
    // The pointers borrow from args, which lives until parse returns, so argv is good for this one
    // call. No null entry follows the last argument as it would in main, so the count has to bound
    // the reading.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parseOptions(static_cast<int>(argv.size()), argv.data(), envTimeScale, options, error);
}

TEST(BoxsimOptions, ReadsABluetoothBaseAndAPtyRover) {
    SimOptions o;
    std::string error;
    // Covers both spellings, "--box value" and "--box=value". The second must split at its first
    // "=", because the value is itself full of key=value pairs.
    ASSERT_TRUE(parse(
        {"--time-scale", "0.1", "--box", "name=base,transport=bt:/tmp/bt:0011223344aB,btname=GPS1",
         "--box=name=rover,transport=pty,baud=57600,link=/tmp/com1,delay=250,drop_after=40"},
        &o, &error))
        << error;
    EXPECT_DOUBLE_EQ(o.timeScale, 0.1);
    ASSERT_EQ(o.boxes.size(), 2u);
    const BoxOptions& base = o.boxes[0];
    EXPECT_EQ(base.name, "base");
    EXPECT_EQ(base.transport, TransportKind::Bluetooth);
    EXPECT_EQ(base.btDirectory, "/tmp/bt");
    // The address went in as 0011223344aB, so hex digits of either case are accepted and stored in
    // upper case.
    EXPECT_EQ(base.btAddress, "0011223344AB");
    EXPECT_TRUE(base.hasBtName);
    EXPECT_EQ(base.btName, "GPS1");
    const BoxOptions& rover = o.boxes[1];
    EXPECT_EQ(rover.transport, TransportKind::Pty);
    EXPECT_EQ(rover.baudRate, 57600);
    EXPECT_EQ(rover.linkPath, "/tmp/com1");
    EXPECT_DOUBLE_EQ(rover.replyDelayMs, 250);
    EXPECT_EQ(rover.dropAfterBytes, 40);
}

TEST(BoxsimOptions, EscapedCommasStayInTheValue) {
    SimOptions o;
    std::string error;
    // After the C++ escapes the parser sees "Receptor\, n\\1": a backslash keeps the comma from
    // ending the value, and a doubled backslash stands for one.
    ASSERT_TRUE(parse({"--box", "name=b,transport=bt:/d:001122334455,btname=Receptor\\, n\\\\1"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.boxes[0].btName, "Receptor, n\\1");
}

TEST(BoxsimOptions, BluetoothOverTcpKeepsTheFolderAndAddress) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--box", "name=b,transport=bt-tcp:/d/e:0011223344aB"}, &o, &error)) << error;
    EXPECT_EQ(o.boxes[0].transport, TransportKind::Bluetooth);
    EXPECT_TRUE(o.boxes[0].btOverTcp);
    EXPECT_EQ(o.boxes[0].btDirectory, "/d/e");
    EXPECT_EQ(o.boxes[0].btAddress, "0011223344AB");
    // Parses into the same object on purpose: boxes[0] has to be the new box, with btOverTcp back
    // at false rather than left over from the bt-tcp line.
    ASSERT_TRUE(parse({"--box", "name=b,transport=bt:/d:001122334455"}, &o, &error)) << error;
    EXPECT_FALSE(o.boxes[0].btOverTcp);
}

TEST(BoxsimOptions, StatusFieldsAndForm) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--box", "name=b,transport=pty,status=nine,status_fields=1.0::2:::3:4:5:"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.boxes[0].statusForm, StatusForm::Nine);
    // Eight colons make nine fields. Empty ones keep their place, including the last, which comes
    // from the trailing colon; dropping them would shift the later values.
    EXPECT_EQ(o.boxes[0].statusFields,
              (std::vector<std::string>{"1.0", "", "2", "", "", "3", "4", "5", ""}));
}

TEST(BoxsimOptions, TimeScaleFromTheEnvironmentUnlessGiven) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--box", "name=b,transport=pty"}, &o, &error, "0.25"));
    EXPECT_DOUBLE_EQ(o.timeScale, 0.25);
    // The environment still says 0.25 here, so 0.5 shows that the option wins.
    ASSERT_TRUE(parse({"--time-scale=0.5", "--box", "name=b,transport=pty"}, &o, &error, "0.25"));
    EXPECT_DOUBLE_EQ(o.timeScale, 0.5);
    // A time scale that is not a number fails the whole parse even when it comes from the
    // environment.
    EXPECT_FALSE(parse({"--box", "name=b,transport=pty"}, &o, &error, "fast"));
}

TEST(BoxsimOptions, HelpAndVersionNeedNoBox) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parse({"--help"}, &o, &error));
    EXPECT_TRUE(o.help);
    EXPECT_FALSE(o.version);
    // Uses a second object so that the help flag set above cannot show up in the version checks.
    SimOptions v;
    ASSERT_TRUE(parse({"--version"}, &v, &error));
    EXPECT_TRUE(v.version);
    EXPECT_FALSE(v.help);
    EXPECT_FALSE(parse({"--version=1"}, &v, &error));
}

// One refused command line. args leaves out the program name, which parse adds, and what labels
// the row in a failure message.
struct BadCase {
    const char* what;
    std::vector<std::string> args;
};

TEST(BoxsimOptions, RejectsBadCommandLines) {
    // The rows mostly break one rule on an otherwise valid line, so a refusal points at that rule.
    // The two field-count rows mirror each other: without a status key the extended form applies
    // and nine fields are wrong, while status=nine refuses eight. The last three rows hold boxes
    // that are valid alone and clash over a name, a Bluetooth folder with its address, or a link
    // path.
    const BadCase cases[] = {
        {"no box", {}},
        {"unknown option", {"--fast", "--box", "name=b,transport=pty"}},
        {"option without value", {"--box"}},
        {"no name", {"--box", "transport=pty"}},
        {"no transport", {"--box", "name=b"}},
        {"unknown transport", {"--box", "name=b,transport=usb"}},
        {"short address", {"--box", "name=b,transport=bt:/d:12345"}},
        {"address not hex", {"--box", "name=b,transport=bt:/d:00112233445G"}},
        {"no directory", {"--box", "name=b,transport=bt::001122334455"}},
        {"no directory over tcp", {"--box", "name=b,transport=bt-tcp::001122334455"}},
        {"short address over tcp", {"--box", "name=b,transport=bt-tcp:/d:12345"}},
        {"unsupported baud", {"--box", "name=b,transport=pty,baud=9601"}},
        {"link on bluetooth", {"--box", "name=b,transport=bt:/d:001122334455,link=/tmp/x"}},
        {"name on a pty", {"--box", "name=b,transport=pty,btname=X"}},
        {"vanish on bluetooth", {"--box", "name=b,transport=bt:/d:001122334455,vanish=1"}},
        {"vanish neither 0 nor 1", {"--box", "name=b,transport=pty,vanish=yes"}},
        {"unknown key", {"--box", "name=b,transport=pty,colour=red"}},
        {"key without value", {"--box", "name=b,transport=pty,silent"}},
        {"latitude out of range", {"--box", "name=b,transport=pty,lat=91"}},
        {"too many satellites", {"--box", "name=b,transport=pty,sats=13"}},
        {"negative delay", {"--box", "name=b,transport=pty,delay=-1"}},
        {"nine fields for the extended form",
         {"--box", "name=b,transport=pty,status_fields=1:2:3:4:5:6:7:8:9"}},
        {"eight fields for the nine form",
         {"--box", "name=b,transport=pty,status=nine,status_fields=1:2:3:4:5:6:7:8"}},
        {"zero time scale", {"--time-scale", "0", "--box", "name=b,transport=pty"}},
        {"two boxes with one name",
         {"--box", "name=b,transport=pty", "--box", "name=b,transport=pty"}},
        {"two boxes on one device",
         {"--box", "name=a,transport=bt:/d:001122334455", "--box",
          "name=b,transport=bt:/d:001122334455"}},
        {"two boxes with one link",
         {"--box", "name=a,transport=pty,link=/tmp/l", "--box",
          "name=b,transport=pty,link=/tmp/l"}},
    };
    for (const BadCase& c : cases) {
        SimOptions o;
        // Declared inside the loop so that a non-empty text proves this very row produced a
        // message.
        std::string error;
        EXPECT_FALSE(parse(c.args, &o, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(BoxsimOptions, ModemKeys) {
    SimOptions o;
    std::string error;
    // A comma separates keys, so csq takes a colon in its place (7:99 becomes "7,99") or an
    // escaped comma, and a lone 12 becomes "12,0". The modem_silent_at value contains "=" itself,
    // so only the first "=" ends the key. Box a gives none of these keys and shows the defaults.
    ASSERT_TRUE(parse(
        {"--box", "name=a,transport=pty", "--box",
         "name=b,transport=pty,modem=v03,csq=7:99,modem_silent_at=AT+WOPEN=2", "--box",
         "name=c,transport=pty,modem=none,csq=31\\,2", "--box", "name=d,transport=pty,csq=12"},
        &o, &error))
        << error;
    EXPECT_EQ(o.boxes[0].modemVersion, ModemVersion::V04);
    EXPECT_EQ(o.boxes[0].signalQuality, "18,0");
    EXPECT_EQ(o.boxes[0].modemSilentAt, "");
    EXPECT_EQ(o.boxes[1].modemVersion, ModemVersion::V03);
    EXPECT_EQ(o.boxes[1].signalQuality, "7,99");
    EXPECT_EQ(o.boxes[1].modemSilentAt, "AT+WOPEN=2");
    EXPECT_EQ(o.boxes[2].modemVersion, ModemVersion::None);
    EXPECT_EQ(o.boxes[2].signalQuality, "31,2");
    EXPECT_EQ(o.boxes[3].signalQuality, "12,0");
    // An empty modem_silent_at is refused although empty is the default: leaving the key out is
    // the way to say none.
    for (const char* bad : {"modem=v05", "csq=100:0", "csq=x", "csq=5:", "modem_silent_at="}) {
        EXPECT_FALSE(parse({"--box", std::string("name=b,transport=pty,") + bad}, &o, &error))
            << bad;
    }
}


TEST(BoxsimOptions, CorrectionAgeAndStreamLossKeys) {
    SimOptions o;
    std::string error;
    // Box c sets both ages to 3, which pins the boundary: the float age may equal the lost age but
    // not exceed it.
    ASSERT_TRUE(parse({"--box", "name=a,transport=pty", "--box",
                       "name=b,transport=pty,rtk_float_after=2.5,rtk_lost_after=6,"
                       "stream_loss_after=40,rtk_fixed_after=12,stream_loss_times=3,"
                       "network_loss=300",
                       "--box", "name=c,transport=pty,rtk_float_after=3,rtk_lost_after=3"},
                      &o, &error))
        << error;
    EXPECT_DOUBLE_EQ(o.boxes[0].rtkFloatAfterS, 10);
    EXPECT_DOUBLE_EQ(o.boxes[0].rtkLostAfterS, 30);
    // The value -1 marks a key that was not given. It is not a general licence for negative input,
    // as -2 is refused below.
    EXPECT_DOUBLE_EQ(o.boxes[0].streamLossAfterS, -1);
    EXPECT_DOUBLE_EQ(o.boxes[1].rtkFloatAfterS, 2.5);
    EXPECT_DOUBLE_EQ(o.boxes[1].rtkLostAfterS, 6);
    EXPECT_DOUBLE_EQ(o.boxes[1].streamLossAfterS, 40);
    EXPECT_EQ(o.boxes[0].streamLossTimes, 0);
    EXPECT_EQ(o.boxes[1].streamLossTimes, 3);
    EXPECT_DOUBLE_EQ(o.boxes[0].networkLossS, 0);
    EXPECT_DOUBLE_EQ(o.boxes[1].networkLossS, 300);
    EXPECT_DOUBLE_EQ(o.boxes[0].rtkFixedAfterS, 5);
    EXPECT_DOUBLE_EQ(o.boxes[1].rtkFixedAfterS, 12);
    EXPECT_DOUBLE_EQ(o.boxes[2].rtkLostAfterS, 3);
    // "rtk_float_after=40" fails without a lost age beside it because 40 exceeds the default of
    // 30, so the two ages have to be compared after defaults are in place.
    for (const char* bad : {"rtk_float_after=-1", "rtk_float_after=x", "rtk_lost_after=",
                            "rtk_float_after=40", "rtk_float_after=5,rtk_lost_after=4",
                            "stream_loss_after=-2", "stream_loss_after=soon", "rtk_fixed_after=-1",
                            "rtk_fixed_after=now", "stream_loss_times=-1", "network_loss=-5",
                            "network_loss=later"}) {
        EXPECT_FALSE(parse({"--box", std::string("name=b,transport=pty,") + bad}, &o, &error))
            << bad;
    }
}

TEST(BoxsimOptions, UnsolicitedLinesAndTheComTwoRecord) {
    SimOptions o;
    std::string error;
    // The urc value is a count up to its first colon, then lines split at "|". Later colons belong
    // to the lines, as in "+CREG: 1", and commas inside a line need the backslash.
    ASSERT_TRUE(parse({"--box", "name=a,transport=pty", "--box",
                       "name=b,transport=pty,urc=3:+CREG: 1|RING|+CGREG: 1\\,\"0A1B\"\\,\"1234\""},
                      &o, &error))
        << error;
    EXPECT_EQ(o.boxes[0].urcEvery, 0);
    EXPECT_EQ(o.boxes[1].urcEvery, 3);
    EXPECT_EQ(o.boxes[1].urcLines,
              (std::vector<std::string>{"+CREG: 1", "RING", "+CGREG: 1,\"0A1B\",\"1234\""}));
    EXPECT_TRUE(parse({"--box", "name=b,transport=pty,com2_record=/tmp/com2"}, &o, &error)) << error;
    EXPECT_EQ(o.boxes[0].com2RecordPath, "/tmp/com2");
    // Two boxes may not record to the same path, just as they may not share a link.
    EXPECT_FALSE(parse({"--box", "name=a,transport=pty,com2_record=/tmp/c", "--box",
                        "name=b,transport=pty,com2_record=/tmp/c"},
                       &o, &error));
    // A count of 0 is refused as input although it is what a box without the key holds. An empty
    // line is refused wherever it falls, so a leading or trailing "|" is an error.
    for (const char* bad : {"com2_record=", "urc=", "urc=RING", "urc=0:RING", "urc=x:RING", "urc=1:", "urc=1:RING|",
                            "urc=1:|RING"}) {
        EXPECT_FALSE(parse({"--box", std::string("name=b,transport=pty,") + bad}, &o, &error))
            << bad;
    }
}

}  // namespace
