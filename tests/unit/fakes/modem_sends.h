// SPDX-License-Identifier: BSD-2-Clause
// What the library sends in each TCP procedure with the connection
// parameters of the modem tests (operator "movistar", caster
// "caster.example.org" port 2101), shared by the bring-up and TCP tests.
#pragma once

#include <string>
#include <vector>

using Sends = std::vector<std::string>;

inline const Sends kWip = {
    "AT+WIPCFG=1\r\n",
    "AT+WIPBR=1,6\r\n",
    "AT+WIPBR=2,6,11,\"movistar.es\"\r\n",
    "AT+WIPBR=2,6,0,\"MOVISTAR\"\r\n",
    "AT+WIPBR=2,6,1,\"secreto\"\r\n",
    "AT+WIPBR=4,6,0\r\n",
    "at+wipcreate=2,1,\"caster.example.org\",2101\r\n",
    "AT+WIPDATA=2,1,1\r\n",
};
inline const Sends kAtHash = {
    "AT#PPPmode=1\r\n",
    "AT#GPRSMODE=1\r\n",
    "AT#APNSERV=\"movistar.es\"\r\n",
    "AT#APNUN=\"MOVISTAR\"\r\n",
    "AT#APNPW=\"secreto\"\r\n",
    "AT#CONNECTIONSTOP\r\n",
    "AT#CONNECTIONSTART\r\n",
    "AT#DLEMODE=1,1\r\n",
    "AT#TCPSERV=1,\"caster.example.org\"\r\n",
    "AT#TCPPORT=1,\"2101\"\r\n",
    "AT#OTCP=1\r\n",
};
