// SPDX-License-Identifier: BSD-2-Clause
// The whole NTRIP flow (the source-table download, then the stream request,
// each with the modem brought up through the receiver box) on the virtual
// clock against the scripted box, on Bluetooth and on the cable, the box
// answering replyDelay ms after each send. Reported: the library time of the
// flow over its floor, the time no wait can beat: the flow's fixed pauses
// (the pauses after the sends and the steps' own, measured as the same flow
// with every answer there at once) plus, for each text the box answers (in
// this flow the library waits for every one of them), the time its answer
// comes after the 300 ms pause that follows the send. Goal: at most 1.05.
// The pause floor alone is reported beside it (over_pause_floor).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "fakes/fake_modem.h"
#include "fakes/fake_peer.h"
#include "gsm/connection_params.h"
#include "links/link_io.h"
#include "links/link_table.h"
#include "links/test_support.h"
#include "ntrip/correction_stream.h"
#include "ntrip/source_table.h"
#include "platform/clock.h"
#include "platform/test_support.h"

namespace {

constexpr uint64_t kAddress = 0x001122334455ull;

std::string casterAnswer(const std::string& sent, bool& requested) {
    if (sent.rfind("GET / ", 0) == 0) requested = false;
    if (sent.rfind("GET /MADRID", 0) == 0) requested = true;
    if (sent != "\r\n") return {};
    return requested ? std::string("ICY 200 OK\r\n")
                     : std::string("SOURCETABLE 200 OK\r\n\r\nSTR;MADRID;Madrid;RTCM 3.1;1004(1);2;GPS;"
                                   "NET;ESP;40.4;-3.7;1;0;sNTRIP;none;B;N;9600;x\r\nENDSOURCETABLE\r\n");
}

struct Flow {
    int64_t libraryMs = -1;  // -1 when a step failed
    int answered = 0;        // texts the box answered
};

Flow runFlow(bool onCable, int64_t replyDelayMs) {
    useVirtualClock(0);
    resetLinkTable();
    resetConnectionParams();
    releaseMountPointTable();
    setCasterAddress("caster.example", "2101");
    setNtripCredentials("topo", "secret");
    setOperator("movistar", "movistar.es", "MOVISTAR", "MOVISTAR");
    FakeSerialPort serial;
    FakeRadio radio;
    std::shared_ptr<FakePeer> peer;
    if (onCable) {
        serialPort = serial.open();
        serial.device->setTimeouts({0, 0, 500, 0, 0});
        peer = serial.peer;
        baseLink.onCable = 1;
        setLinkState(baseLink, CableOnline);
    } else {
        peer = radio.addDevice(kAddress);
        baseLink.btAddress = kAddress;
        baseLink.socket = radio.connectedSocket(kAddress);
        setLinkState(baseLink, BtOnline);
    }
    auto modem = std::make_unique<FakeModem>(peer);
    modem->replyDelayMs = replyDelayMs;
    bool requested = false;
    modem->caster = [&requested](const std::string& sent) { return casterAnswer(sent, requested); };

    const int64_t start = nowMs();
    StatusDialogRun download = runInStatusDialog(105, [](HWND dialog) {
        int count = 0;
        return downloadSourceTable(baseLink, dialog, count) != nullptr && count == 1 ? 1 : 0;
    });
    StatusDialogRun stream = runInStatusDialog(
        106, [](HWND dialog) { return startCorrectionStream(baseLink, "MADRID", dialog, "RTCMV3"); });
    Flow flow;
    if (download.result == 1 && stream.result == 1) flow.libraryMs = nowMs() - start;
    flow.answered = modem->answeredTexts();
    modem.reset();
    releaseMountPointTable();
    resetLinkTable();
    useRealClock();
    return flow;
}

void BM_NtripFlow(benchmark::State& state, bool onCable) {
    const int64_t delay = state.range(0);
    // The exchanges the flow needs are those of answers there at once: a
    // resend that a late answer would cause counts against the library.
    const Flow atOnce = runFlow(onCable, 0);
    Flow flow;
    for (auto _ : state) flow = runFlow(onCable, delay);
    if (atOnce.libraryMs <= 0 || flow.libraryMs <= 0) {
        state.SkipWithError("the flow failed");
        return;
    }
    const int64_t pauseFloor = atOnce.libraryMs;
    const int64_t floor =
        pauseFloor + atOnce.answered * std::max<int64_t>(0, delay - kPauseAfterSendMs);
    state.counters["library_ms"] = static_cast<double>(flow.libraryMs);
    state.counters["pause_floor_ms"] = static_cast<double>(pauseFloor);
    state.counters["answers"] = atOnce.answered;
    state.counters["floor_ms"] = static_cast<double>(floor);
    state.counters["over_floor"] = static_cast<double>(flow.libraryMs) / static_cast<double>(floor);
    state.counters["over_pause_floor"] =
        static_cast<double>(flow.libraryMs) / static_cast<double>(pauseFloor);
}

}  // namespace

// 1500: an answer after the first one-second pause of a wait.
BENCHMARK_CAPTURE(BM_NtripFlow, bluetooth, false)
    ->Arg(100)->Arg(310)->Arg(800)->Arg(1500)->Iterations(3);
BENCHMARK_CAPTURE(BM_NtripFlow, cable, true)
    ->Arg(100)->Arg(310)->Arg(800)->Arg(1500)->Iterations(3);

BENCHMARK_MAIN();
