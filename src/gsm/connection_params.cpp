// SPDX-License-Identifier: BSD-2-Clause
#include "gsm/connection_params.h"

#include <cstring>
#include <initializer_list>

ConnectionParams connectionParams{};

namespace {

constexpr size_t kMaxPortDigits = 5;

// Length of text when it is shorter than limit characters, else -1.
int lengthBelow(const char* text, int limit) {
    if (!text) return -1;
    size_t length = strnlen(text, static_cast<size_t>(limit));
    return length < static_cast<size_t>(limit) ? static_cast<int>(length) : -1;
}

// These values end up between the quotes of an AT command line: a quote or a
// control character (CR, LF above all) would let a stored setting end the
// command early or add one of its own.
bool fitsCommandLine(const char* text, int limit) {
    if (lengthBelow(text, limit) < 0) return false;
    for (const char* c = text; *c; ++c) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == '"') return false;
    }
    return true;
}

// The port goes unquoted into "at+wipcreate": only a port number may go
// there.
bool isPortNumber(const char* text) {
    if (text == nullptr) return false;
    size_t length = strnlen(text, kMaxPortDigits + 1);
    if (length == 0 || length > kMaxPortDigits) return false;
    long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= 1 && value <= 65535;
}

template <size_t N>
void store(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::strlen(text));  // checked shorter than N
}

}  // namespace

bool casterAddressAccepted(const char* host, const char* port) {
    return fitsCommandLine(host, kCasterHostBytes) && isPortNumber(port);
}

bool operatorAccepted(const char* name, const char* server, const char* user, const char* password) {
    for (const char* text : {name, server, user, password}) {
        if (!fitsCommandLine(text, kOperatorTextBytes)) return false;
    }
    return true;
}

int setCasterAddress(const char* host, const char* port) {
    if (!casterAddressAccepted(host, port)) return 0;
    store(connectionParams.casterHost, host);
    store(connectionParams.casterPort, port);
    connectionParams.casterSet = 1;
    return 1;
}

// The credentials only ever travel Base64-encoded in the stream request, so
// any byte is kept as given.
int setNtripCredentials(const char* user, const char* password) {
    if (!user || !password) return 0;
    keepOutOfCoreDumps(&connectionParams, sizeof connectionParams);
    size_t userLength = strnlen(user, kCredentialsBytes);
    size_t passwordLength = strnlen(password, kCredentialsBytes);
    if (userLength + passwordLength >= kCredentialsBytes - 1) return 0;  // with the colon
    std::memset(connectionParams.credentials, 0, kCredentialsBytes);
    std::memcpy(connectionParams.credentials, user, userLength);
    connectionParams.credentials[userLength] = ':';
    std::memcpy(connectionParams.credentials + userLength + 1, password, passwordLength);
    connectionParams.credentialsSet = 1;
    return 1;
}

int setOperator(const char* name, const char* server, const char* user, const char* password) {
    if (!operatorAccepted(name, server, user, password)) return 0;
    keepOutOfCoreDumps(&connectionParams, sizeof connectionParams);
    store(connectionParams.operatorName, name);
    store(connectionParams.operatorServer, server);
    store(connectionParams.operatorUser, user);
    store(connectionParams.operatorPassword, password);
    connectionParams.operatorSet = 1;
    return 1;
}

void resetConnectionParams() {
    wipeSecretBytes(&connectionParams, sizeof connectionParams);
    connectionParams = ConnectionParams{};
}
