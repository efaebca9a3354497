// SPDX-License-Identifier: BSD-2-Clause
// Names for the cases of parameterised suites. ctest lists every case by its
// name, so a name must say what the case is and stay the same from build to
// build: never an index alone, never the bytes of the parameter.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

// The letters and digits of a description in camel case, every other run of
// characters dropped: "two replies, cable" gives "TwoRepliesCable".
inline std::string camelCaseName(std::string_view description) {
    std::string name;
    bool upper = true;
    for (char c : description) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) && byte < 0x80) {
            name += upper ? static_cast<char>(std::toupper(byte)) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// The name generator of suites whose cases carry a description (`what`) or a
// name of their own (`name`).
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    if constexpr (requires { info.param.what; }) {
        return camelCaseName(info.param.what);
    } else {
        return camelCaseName(info.param.name);
    }
}
