// SPDX-License-Identifier: BSD-2-Clause
// The connection parameters of the NTRIP path: the selected caster, the NTRIP
// credentials and the GSM operator, copied out of the settings by the main
// NTRIP dialog. The modem steps and the stream request read only this record.
// One record serves both links; only the NTRIP dialogs' thread touches it.
#pragma once

#include "platform/secrets.h"

constexpr int kCasterHostBytes = 50;
constexpr int kCasterPortBytes = 10;
constexpr int kCredentialsBytes = 100;
constexpr int kOperatorTextBytes = 50;

// On pages of its own, which are kept out of core dumps once a secret is
// stored (the NTRIP credentials, the APN password).
struct alignas(kSecretPageAlignment) ConnectionParams {
    char casterHost[kCasterHostBytes];  // address as typed: IP address or host name
    char casterPort[kCasterPortBytes];  // TCP port as text
    int casterSet;
    char credentials[kCredentialsBytes];  // user ":" password
    int credentialsSet;
    char operatorName[kOperatorTextBytes];  // goes into the PDP context command
    char operatorServer[kOperatorTextBytes];  // the APN
    char operatorUser[kOperatorTextBytes];
    char operatorPassword[kOperatorTextBytes];
    int operatorSet;
    // 1: the caster's connection goes into the modem's transparent data mode,
    // which passes every byte unchanged (every stream but RTCM 2); 0: the
    // escaping mode, for the source table and RTCM 2 streams. Set from the
    // chosen row at each stream request, to 0 for each table download. (The
    // name stems from the time only RTCM 3 streams went through unescaped.)
    int rtcm3Stream;
};

extern ConnectionParams connectionParams;

// None of these blocks.
// Each returns 1 when the values were stored (every field of its group), 0
// when they were refused (null, too long, or unfit for the command line they
// go into), changing nothing. The port must be 1 to 5 digits naming a TCP
// port (1 to 65535).
int setCasterAddress(const char* host, const char* port);
int setNtripCredentials(const char* user, const char* password);
int setOperator(const char* name, const char* server, const char* user, const char* password);

// Whether the builder of the same name would store these values; nothing is
// stored. The NTRIP dialog checks a whole selection before storing any of it.
bool casterAddressAccepted(const char* host, const char* port);
bool operatorAccepted(const char* name, const char* server, const char* user, const char* password);

// All fields empty (the secrets wiped) and every flag 0, as at library load;
// DllUnload ends with it.
void resetConnectionParams();
