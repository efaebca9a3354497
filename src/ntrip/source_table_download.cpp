// SPDX-License-Identifier: BSD-2-Clause
// The source-table download through the GSM modem of a receiver box.
#include <string>

#include "gsm/connection_params.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "gsm/step_report.h"
#include "links/link_io.h"
#include "ntrip/ntrip_request.h"
#include "ntrip/ntrip_status.h"
#include "ntrip/source_table.h"
#include "ntrip/source_table_parser.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"

namespace {

// Each kept row stays in the status line at least this long.
constexpr int kRowShownMs = 100;
// Read time-outs over the whole download that make it fail.
constexpr int kFailedReadsLimit = 5;

// The download fails as a failed read does: the channel back to the
// receiver, the text, an empty table; the diagnostics say where it stopped.
MountPointTable* failDownload(ReceiverLink& link, HWND statusWindow, int rows, const char* why) {
    std::string lastLine = casterLastLine(link);
    logEvent(LogLevel::Error, "ntrip",
             std::string("the ") + linkName(link) + "'s source-table download from " + connectionParams.casterHost +
                 ":" + connectionParams.casterPort + " stopped after " + std::to_string(rows) +
                 (rows == 1 ? " row " : " rows ") + why + "; last line seen " +
                 (lastLine.empty() ? std::string("none") : "\"" + lastLine + "\""));
    closeModemChannel(link);
    showDialogStatus(statusWindow, u"ERROR");
    mountPointCount = 0;
    return nullptr;
}

}  // namespace

MountPointTable* downloadSourceTable(ReceiverLink& link, HWND statusWindow, int& count) {
    LinkHold hold(link);
    // The box's status lines and the receiver's position fix would otherwise
    // keep the link busy under the modem's reply.
    sendAndWait(link, "$STATUS,OFF\r\n", "<OK");
    sendAndWait(link, "FIX NONE\r\n", "<OK");

    // The table is text: the escaping data mode carries it, whatever the
    // mode of a stream tried before.
    connectionParams.rtcm3Stream = 0;
    const int connected = openModemConnection(link, statusWindow);
    count = 0;
    if (connected != 1) {
        // The modem steps have shown their text and closed the channel.
        mountPointCount = 0;
        return nullptr;
    }
    showDialogStatus(statusWindow, u"Descargando lista de servidores...");

    sleepMs(kRequestPauseMs);
    sendText(link, kSourceTableRequestLine);
    sleepMs(kRequestPauseMs);
    sendText(link, kNtripUserAgentLine);
    sleepMs(kRequestPauseMs);
    sendText(link, kRequestEnd);

    // A caster or modem that never stops sending must not hold the dialog
    // (and the paused supervisor) for ever; one that keeps giving rows is
    // read for as long as it takes.
    TableProgress progress;
    startTableProgress(progress, nowMs());
    SourceTableParser parser;
    startSourceTable(parser);
    for (;;) {
        switch (tableStall(progress, nowMs())) {
            case TableStall::Bytes:
                return failDownload(link, statusWindow, parser.count,
                                    "without \"ENDSOURCETABLE\": 4 MiB came without a row");
            case TableStall::Time:
                return failDownload(link, statusWindow, parser.count,
                                    "without \"ENDSOURCETABLE\": 10 minutes passed without a row");
            case TableStall::None:
                break;
        }
        char byte = 0;
        if (!readBytes(link, &byte, 1)) {
            if (++parser.failedReads < kFailedReadsLimit) continue;
            return failDownload(link, statusWindow, parser.count,
                                "without \"ENDSOURCETABLE\": five reads timed out");
        }
        ++progress.bytesSinceRow;
        const SourceTableByte step = feedSourceTable(parser, mountPointTable, byte);
        if (step == SourceTableByte::End) break;
        if (step == SourceTableByte::RowKept) {
            const int row = parser.count - 1;
            showDownloadedRow(statusWindow, mountPointTable.mountPoint[row],
                              mountPointTable.format[row]);
            sleepMs(kRowShownMs);
            // A full table is offered as it stands: more rows are not worth
            // the surveyor's wait.
            if (parser.count == kMaxMountPoints) break;
            startTableProgress(progress, nowMs());
        }
    }

    closeModemChannel(link);
    count = parser.count;
    mountPointCount = count;
    if (count == 0) showDialogStatus(statusWindow, u"Sin puntos de montaje");
    return &mountPointTable;
}
