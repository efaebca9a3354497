// SPDX-License-Identifier: BSD-2-Clause
#include "screen.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const char* const kStateNames[] = {"Unassigned", "BtConnect", "BtOnline", "BtLost", "CableOnline", "CableProbe"};
constexpr int kBtConnect = 1, kBtLost = 3, kCableProbe = 5;
constexpr int kIndent = 7;  // where a link's second and later rows start in the wide layout
const char kIndentText[] = "       ";
// Continuation rows of a wrapped log line start under its text, past the time.
constexpr int kWrapIndent = 9;

// How a part of a row is coloured: states that are well, that need watching,
// that are wrong, and the alarm line.
enum class Tone { Plain, Good, Warn, Bad, Alarm };

const char* sgr(Tone tone) {
    switch (tone) {
        case Tone::Good: return "\x1b[32m";
        case Tone::Warn: return "\x1b[33m";
        case Tone::Bad: return "\x1b[1;31m";
        case Tone::Alarm: return "\x1b[1;37;41m";
        case Tone::Plain: break;
    }
    return "";
}

bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t displayWidth(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

// The byte length of the first count characters of text.
size_t prefixBytes(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t seen = 0; at < text.size(); ++at) {
        if (!continuationByte(text[at]) && seen++ == count) break;
    }
    return at;
}

template <class... Args>
std::string format(const char* pattern, Args... args) {
    char text[256];
    int n = std::snprintf(text, sizeof text, pattern, args...);
    return n > 0 ? std::string(text, std::min<size_t>(n, sizeof text - 1)) : std::string();
}

// A row of the screen built from coloured parts.
class Row {
public:
    Row() = default;
    Row(std::string text, Tone tone = Tone::Plain) { add(std::move(text), tone); }
    Row& add(std::string text, Tone tone = Tone::Plain) {
        width_ += displayWidth(text);
        parts_.emplace_back(std::move(text), tone);
        return *this;
    }
    // Pads with spaces to column, or one space when the row is already past it.
    Row& to(size_t column) { return add(std::string(width_ < column ? column - width_ : 1, ' ')); }
    // At most columns characters, with or without colour.
    std::string render(size_t columns, bool colour) const {
        std::string out;
        size_t room = columns;
        for (const auto& [text, tone] : parts_) {
            if (room == 0) break;
            size_t take = std::min(room, displayWidth(text));
            room -= take;
            bool toned = colour && tone != Tone::Plain;
            if (toned) out += sgr(tone);
            out += text.substr(0, prefixBytes(text, take));
            if (toned) out += "\x1b[0m";
        }
        return out;
    }

private:
    std::vector<std::pair<std::string, Tone>> parts_;
    size_t width_ = 0;
};

Tone stateTone(int state) {
    if (onlineState(state)) return Tone::Good;
    if (state == kBtLost) return Tone::Bad;
    if (state == kBtConnect || state == kCableProbe) return Tone::Warn;
    return Tone::Plain;
}

Tone fixTone(int quality) {
    if (quality == kRtkFixed) return Tone::Good;
    if (quality == 0) return Tone::Bad;
    if (quality == 2 || quality == 1 || quality == 9) return Tone::Plain;
    return Tone::Warn;  // RTK float and the qualities no survey stands on
}

// The corrections of a link: their age (fresh, ageing past 10 s) or the time
// they were lost.
Row correctionsRow(const LinkMonitor& m, const char* lead) {
    const auto& fix = m.gga();
    Row row(lead);
    if (!m.correctionsLostAt().empty()) return row.add("LOST at " + m.correctionsLostAt(), Tone::Bad);
    if (!fix || fix->age.empty()) return row.add("none");
    if (m.correctionsOld()) return row.add("age " + fix->age + " s  WARNING: over 10 s", Tone::Warn);
    return row.add("age " + fix->age + " s", Tone::Good);
}

std::string boxFields(const LinkMonitor& m, bool numbered) {
    auto fields = statusFields(m.statusLine());
    if (fields.empty()) return "none yet";
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) text += numbered ? "  " : " ";
        text += numbered ? "[" + std::to_string(i) + "] " + fields[i] : fields[i];
    }
    return text;
}

// The state, the age of the data and, when there is a fix, its quality,
// satellites, HDOP and time; the columns are those of the layout.
Row firstRow(const LinkPanel& link, int64_t nowMs, const size_t (&columns)[3], const char* timeWord) {
    const LinkMonitor& m = *link.monitor;
    Row row(link.label);
    row.to(columns[0]).add(linkStateLabel(link.state), stateTone(link.state));
    bool stale = m.stale(nowMs);
    row.to(columns[1]).add(dataAgeText(m.dataAgeMs(nowMs)) + (stale ? " STALE" : ""), stale ? Tone::Bad : Tone::Plain);
    const auto& fix = m.gga();
    row.to(columns[2]);
    if (!fix) return row.add("no position yet");
    std::string hdop = fix->hdop ? format("%.1f", *fix->hdop) : "-";
    row.add(format("%-9s", fixQualityName(fix->quality)), fixTone(fix->quality));
    return row.add(format(" sats %2d  HDOP %-4s  %s%s UTC", fix->satellites, hdop.c_str(), timeWord,
                          utcClock(fix->utcTime).c_str()));
}

// Four rows: state and fix; position and accuracy; corrections; the box's
// status line by field.
std::vector<Row> widePanel(const LinkPanel& link, int64_t nowMs) {
    const LinkMonitor& m = *link.monitor;
    std::vector<Row> rows{firstRow(link, nowMs, {kIndent, kIndent + 13, kIndent + 30}, "fix ")};
    if (const auto& fix = m.gga()) {
        std::string position =
            format("lat %11.7f  lon %12.7f  h %7.2f m", fix->latitude, fix->longitude, fix->height);
        if (const auto& gst = m.gst())
            position += format("  accuracy (GST) lat %.3f lon %.3f h %.3f m", gst->latitude, gst->longitude, gst->height);
        rows.emplace_back(kIndentText + position);
        rows.push_back(correctionsRow(m, (std::string(kIndentText) + "corrections ").c_str()));
    } else {
        rows.resize(3);
    }
    rows.emplace_back(std::string(kIndentText) + "box status: " + boxFields(m, true));
    return rows;
}

// Three rows that fit 80 columns: state and fix; position and accuracy;
// corrections and the box's status line.
std::vector<Row> compactPanel(const LinkPanel& link, int64_t nowMs) {
    const LinkMonitor& m = *link.monitor;
    std::vector<Row> rows{firstRow(link, nowMs, {6, 18, 33}, "")};
    const auto& fix = m.gga();
    Row position("      ");
    if (fix) {
        position.add(format("%.7f %.7f %.2f m", fix->latitude, fix->longitude, fix->height));
        if (const auto& gst = m.gst())
            position.add(format("  GST %.3f %.3f %.3f m", gst->latitude, gst->longitude, gst->height));
    }
    rows.push_back(position);
    Row last = fix ? correctionsRow(m, "      corr ") : Row("      corr none");
    rows.push_back(last.to(44).add("box " + boxFields(m, false)));
    return rows;
}

std::vector<Row> panel(const LinkPanel& link, int64_t nowMs, bool wide) {
    return wide ? widePanel(link, nowMs) : compactPanel(link, nowMs);
}

}  // namespace

const char* linkStateLabel(int state) { return state >= 0 && state < 6 ? kStateNames[state] : "?"; }

bool onlineState(int state) { return state == 2 || state == 4; }

std::vector<std::string> wrapText(const std::string& text, int width) {
    size_t room = static_cast<size_t>(std::max(width, kWrapIndent + 10));
    std::vector<std::string> rows;
    std::string rest = text;
    while (displayWidth(rest) > room) {
        size_t cut = prefixBytes(rest, room);
        // Break at the last space of the row's second half, else mid-word.
        size_t space = rest.rfind(' ', cut);
        if (space != std::string::npos && space > prefixBytes(rest, room / 2)) cut = space + 1;
        rows.push_back(rest.substr(0, cut));
        while (!rows.back().empty() && rows.back().back() == ' ') rows.back().pop_back();
        rest = std::string(kWrapIndent, ' ') + rest.substr(cut);
    }
    rows.push_back(rest);
    return rows;
}

std::vector<std::string> screenRows(const ScreenContent& content, ScreenSize size, bool colour) {
    bool wide = size.columns >= kWideColumns;
    std::vector<Row> rows;
    if (wide) {
        rows.emplace_back("gnsslink console   b CMD: base   r CMD: rover   d: devices   n b|r: NTRIP   q: quit");
        rows.emplace_back();
    } else {
        rows.emplace_back("gnsslink console  b|r CMD: command  d: devices  n b|r: NTRIP  q: quit");
    }
    for (const LinkPanel* link : {&content.base, &content.rover})
        for (Row& row : panel(*link, content.nowMs, wide)) rows.push_back(std::move(row));
    if (wide) rows.emplace_back();
    rows.emplace_back(content.job);
    rows.push_back(content.alarm.empty() ? Row("log") : Row(content.alarm, Tone::Alarm));
    // The log fills what is left but the prompt's row, the latest line last;
    // a short log starts at the top of its area.
    size_t width = static_cast<size_t>(std::max(size.columns - 1, 1));
    size_t logRows = size.rows > static_cast<int>(rows.size()) + 1 ? size.rows - rows.size() - 1 : 0;
    std::vector<Row> log;
    for (auto line = content.log.rbegin(); line != content.log.rend() && log.size() < logRows; ++line) {
        auto wrapped = wrapText(line->text, static_cast<int>(width));
        for (auto part = wrapped.rbegin(); part != wrapped.rend() && log.size() < logRows; ++part)
            log.emplace_back(*part, line->alarm ? Tone::Alarm : Tone::Plain);
    }
    rows.insert(rows.end(), log.rbegin(), log.rend());
    rows.resize(rows.size() + logRows - log.size());
    rows.emplace_back("> " + content.typed);
    std::vector<std::string> out;
    for (const Row& row : rows) out.push_back(row.render(width, colour));
    return out;
}

std::string plainLinks(const ScreenContent& content) {
    std::string out;
    for (const LinkPanel* link : {&content.base, &content.rover})
        for (const Row& row : widePanel(*link, content.nowMs)) out += row.render(1000, false) + "\n";
    return out;
}
