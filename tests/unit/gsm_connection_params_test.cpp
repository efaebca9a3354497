// SPDX-License-Identifier: BSD-2-Clause
// The three builders of the connection parameters: limits, refusals that
// change nothing, and values that must not reach an AT command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gsm/connection_params.h"

namespace {

// Tests the functions that fill the global connectionParams: which values they accept, and that a
// refused call changes neither values nor flags. They return 1 when they store and 0 when they
// refuse. The fixture resets the shared structure before and after each test, and several tests
// first store good values so that a refusal has something to preserve.
class ConnectionParamsTest : public ::testing::Test {
  protected:
    void SetUp() override { resetConnectionParams(); }
    void TearDown() override { resetConnectionParams(); }
};

std::string chars(size_t n, char c = 'a') {
    return std::string(n, c);
}

// stored is the expected return value and also picks the address to be found afterwards: the new
// one for 1, the previous one for 0.
struct LimitCase {
    const char* what;
    std::string host, port;
    int stored;
};

TEST_F(ConnectionParamsTest, CasterAddressLimits) {
    // A host may have up to 49 characters, or none. A port needs one to five digits and a value
    // from 1 to 65535: "02101" passes and keeps its zero, "002101" fails by its length and "65536"
    // by its value.
    const LimitCase cases[] = {
        {"49-character host", chars(49), "2101", 1},
        {"50-character host", chars(50), "2101", 0},
        {"empty host", "", "2101", 1},
        {"percent signs kept in the host", "%s%n.example", "2101", 1},
        // The port goes unquoted into "at+wipcreate": a port number only.
        {"port 1", "caster", "1", 1},
        {"port 65535", "caster", "65535", 1},
        {"five digits with a leading zero", "caster", "02101", 1},
        {"port 0", "caster", "0", 0},
        {"port 65536", "caster", "65536", 0},
        {"six digits", "caster", "002101", 0},
        {"9-character port", "caster", chars(9, '1'), 0},
        {"10-character port", "caster", chars(10, '1'), 0},
        {"empty port", "caster", "", 0},
        {"sign", "caster", "+2101", 0},
        {"blank after the digits", "caster", "2101 ", 0},
        {"a second command after the port", "caster", "1,1;AT", 0},
        {"percent sign", "caster", "%d", 0},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetConnectionParams();
        ASSERT_EQ(setCasterAddress("previous.host", "80"), 1);
        EXPECT_EQ(setCasterAddress(c.host.c_str(), c.port.c_str()), c.stored);
        // Stays 1 after a refusal too, because the previous address is still in place.
        EXPECT_EQ(connectionParams.casterSet, 1);
        EXPECT_STREQ(connectionParams.casterHost, c.stored ? c.host.c_str() : "previous.host");
        EXPECT_STREQ(connectionParams.casterPort, c.stored ? c.port.c_str() : "80");
    }
}

TEST_F(ConnectionParamsTest, NullValuesAreRefusedAndFlagsStayClear) {
    EXPECT_EQ(setCasterAddress(nullptr, "2101"), 0);
    EXPECT_EQ(setCasterAddress("caster", nullptr), 0);
    EXPECT_EQ(setNtripCredentials(nullptr, "p"), 0);
    EXPECT_EQ(setNtripCredentials("u", nullptr), 0);
    EXPECT_EQ(setOperator(nullptr, "s", "u", "p"), 0);
    // The last argument is null here and the first one above, so a check of the leading arguments
    // alone would not do.
    EXPECT_EQ(setOperator("n", "s", "u", nullptr), 0);
    EXPECT_EQ(connectionParams.casterSet, 0);
    EXPECT_EQ(connectionParams.credentialsSet, 0);
    EXPECT_EQ(connectionParams.operatorSet, 0);
}

TEST_F(ConnectionParamsTest, CredentialsJoinUserAndPasswordUpTo99Characters) {
    // 49 + 1 for the colon + 49 gives 99, the longest text that is stored.
    EXPECT_EQ(setNtripCredentials(chars(49, 'u').c_str(), chars(49, 'p').c_str()), 1);
    EXPECT_EQ(std::string(connectionParams.credentials), chars(49, 'u') + ":" + chars(49, 'p'));
    EXPECT_EQ(std::strlen(connectionParams.credentials), 99u);

    // 50 + 49 is 99 without the colon but 100 with it, so this is one character too many.
    EXPECT_EQ(setNtripCredentials(chars(50, 'x').c_str(), chars(49, 'y').c_str()), 0)
        << "99 together";
    EXPECT_EQ(setNtripCredentials(chars(200, 'x').c_str(), ""), 0);
    EXPECT_EQ(std::string(connectionParams.credentials), chars(49, 'u') + ":" + chars(49, 'p'));

    // Empty values count as given: the colon remains and the flag is set, unlike after a reset.
    EXPECT_EQ(setNtripCredentials("", ""), 1);
    EXPECT_STREQ(connectionParams.credentials, ":");
    EXPECT_EQ(connectionParams.credentialsSet, 1);
}

TEST_F(ConnectionParamsTest, CredentialsAreStoredAsGiven) {
    // They only ever go out Base64-encoded, so no byte can break a line.
    EXPECT_EQ(setNtripCredentials("us\"er", "pa\r\nss%s"), 1);
    EXPECT_STREQ(connectionParams.credentials, "us\"er:pa\r\nss%s");
}

TEST_F(ConnectionParamsTest, OperatorLimitsAndARefusalKeepsTheEarlierOne) {
    ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "MOVISTAR"), 1);
    const std::string longest = chars(49);
    const std::string tooLong = chars(50);
    // Only one field is too long in each round, so each limit is tested by itself. A function that
    // copied the first fields before checking the last would fail the comparisons below.
    for (int field = 0; field < 4; ++field) {
        SCOPED_TRACE(field);
        const char* values[4] = {"n", "s", "u", "p"};
        values[field] = tooLong.c_str();
        EXPECT_EQ(setOperator(values[0], values[1], values[2], values[3]), 0);
        EXPECT_STREQ(connectionParams.operatorName, "movistar");
        EXPECT_STREQ(connectionParams.operatorServer, "movistar.es");
        EXPECT_STREQ(connectionParams.operatorUser, "MOVISTAR");
        EXPECT_STREQ(connectionParams.operatorPassword, "MOVISTAR");
        EXPECT_EQ(connectionParams.operatorSet, 1);
    }
    EXPECT_EQ(setOperator(longest.c_str(), longest.c_str(), "", "100%"), 1);
    EXPECT_EQ(std::string(connectionParams.operatorName), longest);
    EXPECT_EQ(std::string(connectionParams.operatorServer), longest);
    EXPECT_STREQ(connectionParams.operatorUser, "");
    EXPECT_STREQ(connectionParams.operatorPassword, "100%");
}

// A quote or a control character would end the quoted value of an AT
// command early or start a command of its own.
TEST_F(ConnectionParamsTest, ValuesThatWouldChangeAnAtCommandAreRefused) {
    ASSERT_EQ(setCasterAddress("caster.example.org", "2101"), 1);
    ASSERT_EQ(setOperator("movistar", "movistar.es", "MOVISTAR", "MOVISTAR"), 1);
    // Covers the quote, CR, LF, tab and other bytes below 32, both alone and in the middle of
    // text.
    const char* hostile[] = {
        "a\"b", "apn\r\nAT+CGATT=0", "line\n", "cr\r", "tab\t", "\x01", "esc\x1b",
        "\x03", "x\"\r\nATH\r\n\"",
    };
    for (const char* bad : hostile) {
        // PrintToString escapes the control characters, which keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        EXPECT_EQ(setCasterAddress(bad, "2101"), 0);
        // As a port these fail already for not being plain digits.
        EXPECT_EQ(setCasterAddress("caster", bad), 0);
        for (int field = 0; field < 4; ++field) {
            const char* values[4] = {"n", "s", "u", "p"};
            values[field] = bad;
            EXPECT_EQ(setOperator(values[0], values[1], values[2], values[3]), 0)
                << "field " << field;
        }
    }
    // Checked once after the loop: none of the refusals may have touched the values stored at the
    // start.
    EXPECT_STREQ(connectionParams.casterHost, "caster.example.org");
    EXPECT_STREQ(connectionParams.casterPort, "2101");
    EXPECT_STREQ(connectionParams.operatorServer, "movistar.es");
    // Other bytes are fine, also those above 127.
    EXPECT_EQ(setOperator("Telef\xf3nica", "apn-1.example", "user name", "p@ss;,'`"), 1);
    // Where char is signed, \xf3 is negative, so a plain "less than 32" test for control
    // characters would refuse this name.
    EXPECT_STREQ(connectionParams.operatorName, "Telef\xf3nica");
}

TEST_F(ConnectionParamsTest, ResetClearsEverything) {
    ASSERT_EQ(setCasterAddress("h", "1"), 1);
    ASSERT_EQ(setNtripCredentials("u", "p"), 1);
    ASSERT_EQ(setOperator("n", "s", "u", "p"), 1);
    // Set directly, so that the reset has a nonzero value to clear here as well.
    connectionParams.rtcm3Stream = 1;
    resetConnectionParams();
    // The flags are 0 or 1, so the sum is 0 only when all four are clear.
    EXPECT_EQ(connectionParams.casterSet + connectionParams.credentialsSet +
                  connectionParams.operatorSet + connectionParams.rtcm3Stream,
              0);
    EXPECT_STREQ(connectionParams.casterHost, "");
    EXPECT_STREQ(connectionParams.credentials, "");
}

}  // namespace
