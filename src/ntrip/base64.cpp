// Base64 of the NTRIP credentials for the Basic authorization line.
#include "ntrip/base64.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char* base64Encode(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    // Four thirds of the input, plus room for the last group and the
    // terminator; zero-filled, so the result ends where the groups end.
    const size_t bytes = length / 3 * 4 + 4 + 1;
    char* out = static_cast<char*>(std::calloc(bytes, 1));
    if (out == nullptr) return nullptr;

    const auto* in = reinterpret_cast<const unsigned char*>(text);
    char* put = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned group = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
        *put++ = kAlphabet[group >> 18 & 0x3F];
        *put++ = kAlphabet[group >> 12 & 0x3F];
        *put++ = kAlphabet[group >> 6 & 0x3F];
        *put++ = kAlphabet[group & 0x3F];
    }
    const size_t rest = length - i;
    if (rest > 0) {
        const unsigned group = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
        *put++ = kAlphabet[group >> 18 & 0x3F];
        *put++ = kAlphabet[group >> 12 & 0x3F];
        *put++ = rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
        *put++ = '=';
    }
    return out;
}
