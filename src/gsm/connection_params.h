// The connection parameters of the NTRIP path: the selected caster, the NTRIP
// credentials and the GSM operator, copied out of the settings by the main
// NTRIP dialog. The modem steps and the stream request read only this record.
// One record serves both links; only the NTRIP dialogs' thread touches it.
#pragma once

constexpr int kCasterHostBytes = 50;
constexpr int kCasterPortBytes = 10;
constexpr int kCredentialsBytes = 100;
constexpr int kOperatorTextBytes = 50;

struct ConnectionParams {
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
    int rtcm3Stream;  // 1 when the chosen mount point carries RTCM 3
};

extern ConnectionParams connectionParams;

// None of these blocks.
// Each returns 1 when the values were stored (every field of its group), 0
// when they were refused (null or too long), changing nothing.
int setCasterAddress(const char* host, const char* port);
int setNtripCredentials(const char* user, const char* password);
int setOperator(const char* name, const char* server, const char* user, const char* password);

// All fields empty and every flag 0, as at library load.
void resetConnectionParams();
