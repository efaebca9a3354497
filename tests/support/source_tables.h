// SPDX-License-Identifier: BSD-2-Clause
// Source tables for the tests, read independently of the library's reader:
// a table as a caster sends it, and the rows a surveyor must be offered, by
// plain line and field splitting.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The file of tests/data named relative to dataDir, as it is stored.
inline std::string readDataFile(const std::string& dataDir, const std::string& name) {
    std::ifstream in(dataDir + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A published table as a caster sends it: CRLF line ends, the reply head and
// the end marker added where the file has none.
inline std::string asCasterSends(const std::string& stored) {
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\n' && (i == 0 || stored[i - 1] != '\r')) out += '\r';
        out += stored[i];
    }
    if (!out.starts_with("SOURCETABLE 200 OK")) out = "SOURCETABLE 200 OK\r\nServer: caster\r\n\r\n" + out;
    if (out.find("ENDSOURCETABLE") == std::string::npos) out += "ENDSOURCETABLE\r\n";
    return out;
}

// The ';'-separated fields of a line, the first being "STR".
inline std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ';') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The "STR" lines of a table (one row a line, as published tables have
// them), split into fields, line ends removed.
inline std::vector<std::vector<std::string>> strLines(const std::string& table) {
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        std::string line = table.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("STR;")) rows.push_back(splitFields(line));
        at = end + 1;
    }
    return rows;
}

// The rows a surveyor is offered: correction streams (a format beginning
// with R or C in either case), in table order, at most 250.
inline std::vector<std::vector<std::string>> offeredRows(const std::string& table) {
    std::vector<std::vector<std::string>> offered;
    for (const auto& row : strLines(table)) {
        if (row.size() < 4 || row[3].empty()) continue;
        const char first = row[3][0];
        if (first != 'R' && first != 'r' && first != 'C' && first != 'c') continue;
        if (offered.size() < 250) offered.push_back(row);
    }
    return offered;
}
