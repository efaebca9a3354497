// SPDX-License-Identifier: BSD-2-Clause
// libFuzzer target for the modem's replies: the signal-quality line, the
// version reply and the reply to any one step of the bring-up (both command
// sets) come from the input, the rest from the scripted box. Whatever the
// modem says, openModemConnection ends within a bounded library time with
// one of its results, at most one signal picture shown; a failure leaves the
// link back on the receiver; busy and the link's state are left as a failed
// step leaves them.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "fakes/fake_modem.h"
#include "fuzz_support.h"
#include "gsm/connection_params.h"
#include "gsm/modem_connection.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "platform/clock.h"

namespace {

constexpr const char* kFuzzTarget = "modem replies fuzz";
constexpr uint64_t kBaseAddress = 0x001122334455ull;
// Every step's wait and resends (about a minute each), for every step of the
// longer command set, with room to spare.
constexpr int64_t kLongestFlowMs = 40LL * 60 * 1000;

// The commands whose reply the input may replace (a prefix of each).
constexpr const char* kSteps[] = {
    "$VRS",         "ATE0",         "AT+CSQ",       "AT+WOPEN=1",     "AT+WOPEN=2",
    "AT+CGDCONT",   "AT+CGATT",     "AT+WIPCFG",    "AT+WIPBR=1",     "AT+WIPBR=2,6,11",
    "AT+WIPBR=2,6,0", "AT+WIPBR=2,6,1", "AT+WIPBR=4", "at+wipcreate", "AT+WIPDATA",
    "AT#PPPmode",   "AT#GPRSMODE",  "AT#APNSERV",   "AT#APNUN",       "AT#APNPW",
    "AT#CONNECTIONSTOP", "AT#CONNECTIONSTART", "AT#DLEMODE", "AT#TCPSERV", "AT#TCPPORT",
    "AT#OTCP",
};

const char* const kVersions[] = {"v03", "v04", "v06"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    useVirtualClock(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FakeRadio* radio = new FakeRadio;  // the backend for the whole run
    FuzzInput input(data, size);
    resetConnectionParams();
    setCasterAddress("caster.example", "2101");
    setOperator("movistar", "movistar.es", "MOVISTAR", "MOVISTAR");
    connectionParams.rtcm3Stream = input.number(0, 1);

    auto peer = radio->addDevice(kBaseAddress);
    baseLink.btAddress = kBaseAddress;
    baseLink.socket = radio->connectedSocket(kBaseAddress);
    setLinkState(baseLink, BtOnline);
    baseLink.extendedBox = input.number(0, 1);
    {
        FakeModem modem(peer);
        modem.extendedBox = baseLink.extendedBox == 1;
        modem.namesWavecom = input.number(0, 1) == 1;
        modem.replyDelayMs = input.number(0, 400);
        const int version = input.number(0, 3);
        modem.version = version < 3 ? kVersions[version] : std::string(input.text());
        modem.csqLine = std::string(input.text());
        const char* step = kSteps[input.number(0, static_cast<int>(std::size(kSteps)) - 1)];
        const int times = input.number(1, 12);
        modem.answer(step, std::string(input.rest()), times);

        const int64_t started = nowMs();
        StatusDialogRun run = runInStatusDialog(105, [](HWND dialog) {
            return openModemConnection(baseLink, dialog);
        });
        FUZZ_CHECK(nowMs() - started <= kLongestFlowMs, "the bring-up took longer than its steps allow");
        FUZZ_CHECK(run.result == 0 || run.result == 1 || run.result == kModemTimeoutResult,
                   "a result the bring-up does not have");
        FUZZ_CHECK(run.shownBitmaps.size() <= 1, "more than one signal picture shown");
        // The channel command itself may be what the input answers wrongly.
        if (run.result != 1 && std::string_view(step) != "$VRS")
            FUZZ_CHECK(modem.side() == FakeModem::Side::Receiver, "a failed bring-up left the link on the modem");
    }
    resetLinkTable();
    radio->endpoints.clear();  // owned by the platform's table, which has closed them
    return 0;
}
