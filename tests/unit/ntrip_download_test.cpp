// SPDX-License-Identifier: BSD-2-Clause
// The source-table download through the box's modem, on the virtual clock:
// the request, the rows kept and shown one by one, the read time-outs over
// the whole download, and the busy flag on every way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ntrip_fixture.h"
#include "gsm/modem_channel.h"
#include "gsm/modem_connection.h"
#include "ntrip/ntrip_request.h"
#include "ntrip/source_table.h"
#include "platform/clock.h"

namespace {

std::string strRow(const std::string& mount, const std::string& format,
                   const std::string& solution = "0", const std::string& auth = "N") {
    return "STR;" + mount + ";" + mount + "-id;" + format + ";1004(1),1005(10);2;GPS;NET;ESP;" +
           "40.42;-3.70;1;" + solution + ";sNTRIP;none;" + auth + ";N;9600;misc\r\n";
}
const std::string kHead = "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n";
const std::string kEnd = "ENDSOURCETABLE\r\n";

class SourceTableDownload : public NtripFixture {
  protected:
    // The caster answers the request's empty line with reply at once.
    void casterAnswers(const std::string& reply) {
        modem->caster = [reply](const std::string& sent) {
            return sent == "\r\n" ? reply : std::string();
        };
    }
    // The caster answers the request's empty line with pieces, the first at
    // once and each further one gapMs[i] after the one before.
    void casterAnswersInPieces(std::vector<std::string> pieces, std::vector<int64_t> gapsMs) {
        modem->caster = [this, pieces, gapsMs](const std::string& sent) {
            if (sent != "\r\n") return std::string();
            int64_t at = nowMs();
            for (size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0) at += gapsMs[i - 1];
                modem->casterSends(pieces[i], at);
            }
            replyAtMs = nowMs();
            return std::string();
        };
    }

    struct Download {
        MountPointTable* table = nullptr;
        int count = -1;
        StatusDialogRun run;
    };
    Download download(ReceiverLink& link) {
        Download d;
        d.run = runInStatusDialog(105, [&](HWND dialog) {
            d.table = downloadSourceTable(link, dialog, d.count);
            return d.table != nullptr ? 1 : 0;
        });
        return d;
    }

    static std::vector<std::string> mountPoints(int count) {
        std::vector<std::string> out;
        for (int row = 0; row < count; ++row)
            out.push_back(mountPointTable.mountPoint[row] ? mountPointTable.mountPoint[row] : "");
        return out;
    }

    int64_t replyAtMs = -1;
};

TEST_F(SourceTableDownload, KeepsTheCorrectionStreamsAndShowsEachOne) {
    baseBox();
    casterAnswers(kHead + strRow("MADRID", "RTCM 3.1", "0", "N") + strRow("NMEA1", "NMEA") +
                  strRow("TOLEDO", "CMR", "1", "B") + strRow("LEON", "CMR+") + kEnd);
    int busyAtRequest = -1;
    auto caster = modem->caster;
    modem->caster = [&, caster](const std::string& sent) {
        busyAtRequest = baseLink.busy.load();
        return caster(sent);
    };

    Download d = download(baseLink);

    ASSERT_EQ(d.table, &mountPointTable);
    EXPECT_EQ(d.count, 3);
    EXPECT_EQ(mountPointCount, 3);
    EXPECT_EQ(mountPoints(3), (std::vector<std::string>{"MADRID", "TOLEDO", "LEON"}));
    EXPECT_STREQ(mountPointTable.identifier[1], "TOLEDO-id");
    EXPECT_STREQ(mountPointTable.format[2], "CMR+");
    EXPECT_STREQ(mountPointTable.solution[1], "1");
    EXPECT_STREQ(mountPointTable.authentication[1], "B");

    EXPECT_EQ(modem->casterReceived(),
              std::string("GET / HTTP/1.0\r\n") + kNtripUserAgentLine + "\r\n");
    // The box's status lines and the fix go off on the receiver before the
    // modem is reached.
    const std::vector<std::string> receiver = modem->receiverTexts();
    ASSERT_GE(receiver.size(), 2u);
    EXPECT_EQ(receiver[0], "$STATUS,OFF\r\n");
    EXPECT_EQ(receiver[1], "FIX NONE\r\n");
    EXPECT_LT(sendTime("FIX NONE\r\n"), sendTime("$VRS+\r\n"));

    ASSERT_GE(d.run.texts.size(), 4u);
    const std::vector<std::u16string> last(d.run.texts.end() - 4, d.run.texts.end());
    EXPECT_EQ(last, (std::vector<std::u16string>{u"Descargando lista de servidores...",
                                                 u"Servidor: MADRID,RTCM 3.1",
                                                 u"Servidor: TOLEDO,CMR", u"Servidor: LEON,CMR+"}));
    EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
    EXPECT_EQ(busyAtRequest, 1);
    EXPECT_EQ(baseLink.busy.load(), 0);
}

TEST_F(SourceTableDownload, RequestLinesGoOutWithTheirPauses) {
    baseBox();
    casterAnswers(kHead + kEnd);
    Download d = download(baseLink);
    ASSERT_NE(d.table, nullptr);
    const int64_t get = sendTime("GET / HTTP/1.0\r\n");
    ASSERT_GE(get, 0);
    // Each send pauses 300 ms, and 300 ms more go before the next line.
    EXPECT_EQ(sendTime(kNtripUserAgentLine, get), get + 600);
    EXPECT_EQ(sendTime("\r\n", get), get + 1200);
}

TEST_F(SourceTableDownload, EachKeptRowStaysShownAHundredMilliseconds) {
    struct Case {
        std::string rows;
        int kept;
    };
    const Case cases[] = {
        {"", 0},
        {strRow("A", "RTCM 3"), 1},
        {strRow("A", "RTCM 3") + strRow("N", "NMEA") + strRow("B", "CMR") + strRow("C", "RTCM 2.3"),
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        baseBox();
        casterAnswersInPieces({kHead + c.rows + kEnd}, {});
        Download d = download(baseLink);
        ASSERT_NE(d.table, nullptr);
        EXPECT_EQ(d.count, c.kept);
        // The reply is there when the empty line's pause ends; from then on
        // only the rows' pauses take time before the channel goes back.
        EXPECT_EQ(lastSendTime("$VRS-\r\n") - replyAtMs, 300 + 100 * c.kept);
    }
}

TEST_F(SourceTableDownload, FiveReadTimeOutsOverTheWholeDownloadEndIt) {
    const std::string reply = kHead + strRow("MADRID", "RTCM 3.1") + strRow("LEON", "CMR") + kEnd;
    // A gap of six seconds between pieces costs one read time-out (five tries
    // a second apart), 21 s cost four and 26 s five.
    struct Case {
        const char* what;
        std::vector<int64_t> gaps;
        bool succeeds;
    };
    const Case cases[] = {
        {"four gaps of one time-out each", {6000, 6000, 6000, 6000}, true},
        {"five gaps of one time-out each", {6000, 6000, 6000, 6000, 6000}, false},
        {"four time-outs in a row", {21000}, true},
        {"five time-outs in a row", {26000}, false},
        {"two, then three: counted over the download", {6000, 6000, 16000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mountPointCount = 7;
        baseBox();
        // Cut the reply into one piece more than there are gaps.
        std::vector<std::string> pieces;
        const size_t n = c.gaps.size() + 1;
        for (size_t i = 0; i < n; ++i)
            pieces.push_back(reply.substr(i * reply.size() / n,
                                          (i + 1) * reply.size() / n - i * reply.size() / n));
        casterAnswersInPieces(pieces, c.gaps);
        Download d = download(baseLink);
        EXPECT_EQ(baseLink.busy.load(), 0);
        EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
        ASSERT_FALSE(d.run.texts.empty());
        if (c.succeeds) {
            EXPECT_EQ(d.table, &mountPointTable);
            EXPECT_EQ(d.count, 2);
            EXPECT_EQ(mountPointCount, 2);
            EXPECT_EQ(d.run.texts.back(), u"Servidor: LEON,CMR");
        } else {
            EXPECT_EQ(d.table, nullptr);
            EXPECT_EQ(d.count, 0);
            EXPECT_EQ(mountPointCount, 0);
            EXPECT_EQ(d.run.texts.back(), u"ERROR");
        }
    }
}

TEST_F(SourceTableDownload, AFailedModemConnectionGivesNoTableAndFreesTheLink) {
    resetConnectionParams();  // no operator: the modem steps refuse at once
    ASSERT_EQ(setCasterAddress("caster.example", "2101"), 1);
    baseBox();
    int busyAtReceiver = -1;
    modem->receiver = [&](const std::string&) {
        busyAtReceiver = baseLink.busy.load();
        return std::string("<OK\r\n");
    };
    mountPointCount = 4;
    Download d = download(baseLink);
    EXPECT_EQ(d.table, nullptr);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(mountPointCount, 0);
    EXPECT_EQ(busyAtReceiver, 1);
    EXPECT_EQ(baseLink.busy.load(), 0);
    EXPECT_EQ(modem->receiverTexts(),
              (std::vector<std::string>{"$STATUS,OFF\r\n", "FIX NONE\r\n"}));
    EXPECT_EQ(sendTime("$VRS+\r\n"), -1);
    EXPECT_EQ(modem->casterReceived(), "");
}

TEST_F(SourceTableDownload, ANewDownloadReplacesTheTableForBothLinks) {
    baseBox();
    casterAnswers(kHead + strRow("A", "RTCM 3") + strRow("B", "CMR") + strRow("C", "CMR+") + kEnd);
    ASSERT_EQ(download(baseLink).count, 3);

    roverBox();
    casterAnswers(kHead + strRow("ROVER1", "RTCM 3.1") + kEnd);
    Download d = download(roverLink);
    ASSERT_EQ(d.table, &mountPointTable);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(mountPointCount, 1);
    EXPECT_STREQ(mountPointTable.mountPoint[0], "ROVER1");
    EXPECT_STREQ(mountPointTable.format[0], "RTCM 3.1");
    EXPECT_EQ(roverLink.busy.load(), 0);

    releaseMountPointTable();
    EXPECT_EQ(mountPointTable.mountPoint[0], nullptr);
    EXPECT_EQ(mountPointTable.mountPoint[2], nullptr);
    EXPECT_EQ(mountPointCount, 0);
}

TEST_F(SourceTableDownload, WorksTheSameOverTheCable) {
    baseBoxOnCable();
    casterAnswers(kHead + strRow("MADRID", "RTCM 3.1") + strRow("NMEA1", "NMEA") +
                  strRow("LEON", "CMR") + kEnd);
    Download d = download(baseLink);
    ASSERT_EQ(d.table, &mountPointTable);
    EXPECT_EQ(mountPoints(d.count), (std::vector<std::string>{"MADRID", "LEON"}));
    EXPECT_EQ(d.run.texts.back(), u"Servidor: LEON,CMR");
    EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
    EXPECT_EQ(baseLink.busy.load(), 0);
}

TEST_F(SourceTableDownload, ATableWithoutRowsIsASuccess) {
    baseBox();
    casterAnswers(kHead + "CAS;caster.example;2101;C;Op;0;ESP;0;0;http://x\r\n" + kEnd);
    Download d = download(baseLink);
    EXPECT_EQ(d.table, &mountPointTable);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(d.run.texts.back(), u"Sin puntos de montaje");
}

}  // namespace

// A caster (or a modem) that keeps sending without rows and without the end
// marker ends the download as a failed read does, 10 minutes after the last
// kept row (after the request before the first; the 4 MiB bound is the
// reader's, ntrip_source_table_test.cpp); a table that keeps giving rows is
// read however big and slow it is.
TEST_F(SourceTableDownload, AReplyEndsOnlyWhenItStopsGivingRows) {
    struct Piece {
        std::string bytes;
        int64_t stepMs;  // one byte each stepMs (0: all at once)
    };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;  // after the reply's head, one after the other
        int rows;                   // -1: the download fails
        int64_t boundAfterMs;       // failure: the bound counted from this instant after the reply
        int64_t boundMs;
    };
    const std::string filler(2000, 'x');  // 2000 bytes a byte every 300 ms: 10 minutes
    const std::string padding(1500, '9');  // format details that make a row long
    std::string bigTable;  // more than 256 KiB, under 250 rows
    for (int row = 0; row < 200; ++row) bigTable += strRow("BIG" + std::to_string(row), "RTCM 3.2" + padding);
    const Case cases[] = {
        {"a big table is read whole", {{bigTable + kEnd, 0}}, 200, 0, 0},
        {"a trickle without rows: the time bound", {{filler + filler, 300}}, -1, 0, kRowlessTableMs},
        {"a row every nine minutes keeps it going",
         {{filler.substr(0, 1800), 300}, {strRow("A", "RTCM 3"), 0}, {filler.substr(0, 1800), 300},
          {strRow("B", "RTCM 3"), 0}, {filler.substr(0, 1800), 300}, {kEnd, 0}},
         2, 0, 0},
        {"the time bound counts from the last row",
         {{filler.substr(0, 1800), 300}, {strRow("A", "RTCM 3"), 0}, {filler + filler, 300}}, -1,
         1800 * 300 + 100, kRowlessTableMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mountPointCount = 7;
        baseBox();
        modem->caster = [&](const std::string& sent) {
            if (sent != "\r\n") return std::string();
            replyAtMs = nowMs();
            modem->casterSends(kHead);
            int64_t at = replyAtMs;
            for (const Piece& piece : c.pieces) {
                if (piece.stepMs == 0) {
                    modem->casterSends(piece.bytes, at);
                } else {
                    peer->deliverSpread(piece.bytes, at, piece.stepMs);
                    at += static_cast<int64_t>(piece.bytes.size()) * piece.stepMs;
                }
            }
            return std::string();
        };
        Download d = download(baseLink);
        EXPECT_EQ(baseLink.busy.load(), 0);
        EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
        ASSERT_FALSE(d.run.texts.empty());
        if (c.rows >= 0) {
            EXPECT_EQ(d.table, &mountPointTable);
            EXPECT_EQ(d.count, c.rows);
            continue;
        }
        EXPECT_EQ(d.table, nullptr);
        EXPECT_EQ(d.count, 0);
        EXPECT_EQ(mountPointCount, 0);
        EXPECT_EQ(d.run.texts.back(), u"ERROR");
        const int64_t closedAfter = lastSendTime("$VRS-\r\n") - replyAtMs - c.boundAfterMs;
        EXPECT_GE(closedAfter, c.boundMs);
        EXPECT_LE(closedAfter, c.boundMs + 1000) << "within one read of the bound";
    }
}

// Once the table holds 250 rows the download stops reading and offers them;
// the caster's connection stays open in the modem, and a stream's bring-up
// right after works on it in both command sets.
TEST_F(SourceTableDownload, AFullTableIsOfferedAtItsTwoHundredAndFiftiethRow) {
    for (const char* version : {"v04", "v03"}) {
        SCOPED_TRACE(version);
        baseBox();
        modem->version = version;
        std::string rows;
        for (int row = 0; row < 300; ++row) rows += strRow("M" + std::to_string(row), "RTCM 3.2");
        casterAnswers(kHead + rows + kEnd);
        Download d = download(baseLink);
        ASSERT_EQ(d.table, &mountPointTable);
        EXPECT_EQ(d.count, kMaxMountPoints);
        EXPECT_EQ(mountPointCount, kMaxMountPoints);
        EXPECT_EQ(d.run.texts.back(), u"Servidor: M249,RTCM 3.2") << "no row after the 250th was read";
        EXPECT_EQ(modem->side(), FakeModem::Side::Receiver);
        EXPECT_EQ(modem->connections(), 1);

        // The modem is still in data mode with the table's connection.
        const int before = peer->sendCount();
        modem->caster = nullptr;
        StatusDialogRun bringUp = runInStatusDialog(106, [](HWND dialog) { return openModemConnection(baseLink, dialog); });
        EXPECT_EQ(bringUp.result, 1);
        EXPECT_EQ(modem->connections(), 2);
        EXPECT_EQ(peer->sends()[static_cast<size_t>(before) + 1], "\x03\r\n") << "data mode ended first";
        closeModemChannel(baseLink);
    }
}

TEST_F(SourceTableDownload, LowerCaseFormatsAreKept) {
    baseBox();
    casterAnswers(kHead + strRow("BASE1", "rtcm3") + strRow("BASE2", "cmr+") + strRow("NM", "nmea") +
                  strRow("BASE3", "Rtcm 3.2") + kEnd);
    Download d = download(baseLink);
    ASSERT_EQ(d.table, &mountPointTable);
    EXPECT_EQ(mountPoints(d.count), (std::vector<std::string>{"BASE1", "BASE2", "BASE3"}));
}
