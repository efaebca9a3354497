// SPDX-License-Identifier: BSD-2-Clause
// Base64 of the NTRIP credentials: the standard alphabet, the padding of the
// last group and bytes above 127.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ntrip/base64.h"
#include "platform/secrets.h"

namespace {

// The text goes in through c_str(), so it would end at an embedded zero byte. A null result counts
// as a failure but becomes an empty string, so the caller's comparison still runs.
std::string encoded(const std::string& text) {
    char* out = base64Encode(text.c_str());
    EXPECT_NE(out, nullptr);
    std::string result = out ? out : "";
    // The characters are copied into result first, because the buffer belongs to the caller and is
    // gone after this call.
    releaseSecret(out);
    return result;
}

TEST(Base64, EncodesEveryLengthOfTheLastGroup) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Bytes 0xfb 0xff split into the six-bit values 62, 63 and 60, which gives "+/8" and one pad.
    const Case cases[] = {
        {"empty", "", ""},
        {"one byte, two pads", "M", "TQ=="},
        {"two bytes, one pad", "Ma", "TWE="},
        {"three bytes, no pad", "Man", "TWFu"},
        {"four bytes", "Mans", "TWFucw=="},
        {"lone colon of empty credentials", ":", "Og=="},
        {"user and password", "user:pass", "dXNlcjpwYXNz"},
        {"RFC 4648 vector", "foobar", "Zm9vYmFy"},
        {"RFC 4648 vector, five", "fooba", "Zm9vYmE="},
        {"the last two letters of the alphabet", "\xfb\xff", "+/8="},
        {"bytes above 127 by their 8-bit value", "\xc3\xb1\x80", "w7GA"},
    };
    for (const Case& c : cases) EXPECT_EQ(encoded(c.text), c.expected) << c.what;
}

TEST(Base64, NullGivesNull) {
    EXPECT_EQ(base64Encode(nullptr), nullptr);
}

TEST(Base64, LongestCredentialsHaveNoLineBreaks) {
    // 99 characters, the most the credentials hold: 33 groups, 132 characters.
    const std::string credentials = std::string(49, 'u') + ":" + std::string(49, 'p');
    const std::string out = encoded(credentials);
    EXPECT_EQ(out.size(), 132u);
    // 99 is a multiple of three, so the padding sign must be missing as well as the line ends.
    EXPECT_EQ(out.find_first_of("\r\n="), std::string::npos);
    // Three u bytes encode to dXV1, and the first two groups hold nothing but u.
    EXPECT_EQ(out.substr(0, 8), "dXV1dXV1");
}

}  // namespace
