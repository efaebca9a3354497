// SPDX-License-Identifier: BSD-2-Clause
// The composed lines of the stream request: mount points that would change
// the request line are refused, and the authorization line of the longest
// credentials is never cut.
#include "ntrip/ntrip_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The buffer is filled with 'x' and left without a terminator, so the returned string is right
// only if the composer ends the text itself. A refused name must come back as an empty line, not
// as leftovers.
std::string getLine(const std::string& mountPoint, int expected) {
    char line[kRequestLineBytes];
    std::fill(std::begin(line), std::end(line), 'x');
    EXPECT_EQ(composeStreamRequestLine(line, mountPoint.c_str()), expected) << mountPoint;
    return line;
}

// Fifty characters is the longest name accepted. Percent signs, slashes, colons and the byte 0xE9
// go into the request as they are, with no escaping added.
TEST(StreamRequestLine, NamesThatCanBeRequested) {
    EXPECT_EQ(getLine("MADRID", 1), "GET /MADRID HTTP/1.0\r\n");
    EXPECT_EQ(getLine(std::string(50, 'M'), 1), "GET /" + std::string(50, 'M') + " HTTP/1.0\r\n");
    EXPECT_EQ(getLine("RTCM3_%20/x:y-z.\xe9", 1), "GET /RTCM3_%20/x:y-z.\xe9 HTTP/1.0\r\n");
}

TEST(StreamRequestLine, NamesThatWouldChangeTheRequestAreRefused) {
    const std::string refused[] = {
        std::string(51, 'M'),            // longer than the caster's names
        "",                              // would ask for the source table
        "MP\r\nAuthorization: Basic x",  // a header of its own
        "MP\n",
        "MP\r",
        "MP HTTP/1.1",
        "MP?user=x",
        "MP\t",
        std::string("MP\x7f"),
        std::string("M\x01P"),
    };
    // The composer and mountPointRequestable must agree on each name, since both decide whether it
    // may be requested.
    for (const std::string& name : refused) {
        EXPECT_EQ(getLine(name, 0), "") << name;
        EXPECT_EQ(mountPointRequestable(name.c_str()), 0) << name;
    }
    char line[kRequestLineBytes] = "x";
    EXPECT_EQ(composeStreamRequestLine(line, nullptr), 0);
    EXPECT_EQ(mountPointRequestable(nullptr), 0);
}

TEST(AuthorizationLine, CarriesTheBase64OfTheCredentials) {
    struct Case {
        std::string credentials;
        std::string line;
    };
    const Case cases[] = {
        {"user:pass", "Authorization: Basic dXNlcjpwYXNz\r\n"},
        {":", "Authorization: Basic Og==\r\n"},
    };
    for (const Case& c : cases) {
        char line[kRequestLineBytes];
        EXPECT_EQ(composeAuthorizationLine(line, c.credentials.c_str()), 1);
        EXPECT_EQ(std::string(line), c.line);
    }
}

// 49 + 1 + 49 credentials make 99 bytes, a multiple of three, so the Base64 is 132 characters
// without padding. The prefix takes 21 and the line end 2. The last four Base64 characters stand
// for the last three bytes, which shows that the tail survived.
TEST(AuthorizationLine, TheLongestCredentialsAreNotCut) {
    const std::string credentials = std::string(49, 'u') + ":" + std::string(49, 'p');
    char line[kRequestLineBytes];
    ASSERT_EQ(composeAuthorizationLine(line, credentials.c_str()), 1);
    const std::string text = line;
    EXPECT_EQ(text.size(), 21u + 132u + 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.substr(text.size() - 6, 4), "cHBw");  // "ppp"
}

// One byte over the 99 of the longest pair is refused. The line starts as "x" to show that a
// refusal empties it.
TEST(AuthorizationLine, MissingOrTooLongCredentialsGiveNoLine) {
    char line[kRequestLineBytes] = "x";
    EXPECT_EQ(composeAuthorizationLine(line, nullptr), 0);
    EXPECT_STREQ(line, "");
    const std::string tooLong(100, 'c');
    EXPECT_EQ(composeAuthorizationLine(line, tooLong.c_str()), 0);
    EXPECT_STREQ(line, "");
}

}  // namespace
