// The source-table download through the GSM modem of a receiver box.
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "links/link_io.h"
#include "ntrip/ntrip_request.h"
#include "ntrip/ntrip_status.h"
#include "ntrip/source_table.h"
#include "ntrip/source_table_parser.h"
#include "platform/clock.h"

namespace {

constexpr int kRequestPauseMs = 300;
// Each kept row stays in the status line at least this long.
constexpr int kRowShownMs = 100;
// Read time-outs over the whole download that make it fail.
constexpr int kFailedReadsLimit = 5;

// The download fails as a failed read does: the channel back to the
// receiver, the text, an empty table.
MountPointTable* failDownload(ReceiverLink& link, HWND statusWindow) {
    closeModemChannel(link);
    showStatus(statusWindow, u"ERROR");
    mountPointCount = 0;
    return nullptr;
}

}  // namespace

MountPointTable* downloadSourceTable(ReceiverLink& link, HWND statusWindow, int& count) {
    LinkBusy busy(link);
    // The box's status lines and the receiver's position fix would otherwise
    // keep the link busy under the modem's reply.
    sendAndWait(link, "$STATUS,OFF\r\n", "<OK");
    sendAndWait(link, "FIX NONE\r\n", "<OK");

    const int connected = openModemConnection(link, statusWindow);
    count = 0;
    if (connected != 1) {
        // The modem steps have shown their text and closed the channel.
        mountPointCount = 0;
        return nullptr;
    }
    showStatus(statusWindow, u"Descargando lista de servidores...");

    sleepMs(kRequestPauseMs);
    sendText(link, kSourceTableRequestLine);
    sleepMs(kRequestPauseMs);
    sendText(link, kNtripUserAgentLine);
    sleepMs(kRequestPauseMs);
    sendText(link, kRequestEnd);

    // A caster or modem that never stops sending must not hold the dialog
    // (and the paused supervisor) for ever.
    const int64_t startedMs = nowMs();
    int64_t bytesRead = 0;
    SourceTableParser parser;
    startSourceTable(parser);
    for (;;) {
        if (bytesRead >= kSourceTableMaxBytes || nowMs() - startedMs >= kSourceTableMaxMs) {
            return failDownload(link, statusWindow);
        }
        char byte = 0;
        if (!readBytes(link, &byte, 1)) {
            if (++parser.failedReads < kFailedReadsLimit) continue;
            return failDownload(link, statusWindow);
        }
        ++bytesRead;
        const SourceTableByte step = feedSourceTable(parser, mountPointTable, byte);
        if (step == SourceTableByte::End) break;
        if (step == SourceTableByte::RowKept) {
            const int row = parser.count - 1;
            showDownloadedRow(statusWindow, mountPointTable.mountPoint[row],
                              mountPointTable.format[row]);
            sleepMs(kRowShownMs);
        }
    }

    closeModemChannel(link);
    count = parser.count;
    mountPointCount = count;
    return &mountPointTable;
}
