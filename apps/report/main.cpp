// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-report: draws what gnsslink-console --record wrote (one NMEA file
// per receiver) as a self-contained HTML page with inline SVG, or as the SVG
// figures alone.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report.h"

namespace {

// Turns the command line into one output document: main parses the options, expands each input
// into files, decodes each file into a Receiver and hands the whole list to reportSvg or
// reportHtml. The ending of the output name picks between the two. OUTPUT is opened only after
// every input has been read and has given at least one sample, so a refused run leaves an existing
// file as it was. Refusals go through refuse and end with status 2; a failed write ends with 1.
const char kUsage[] =
    "Usage: gnsslink-report FILE|DIR... -o OUTPUT\n"
    "       gnsslink-report --help | --version\n"
    "\n"
    "Reads recordings of gnsslink-console --record DIR (DIR/base.nmea and\n"
    "DIR/rover.nmea, or NMEA files named one by one) and draws, per receiver,\n"
    "the fix-quality timeline, the age of corrections over time, the satellites\n"
    "in use and the horizontal positions in metres east and north of their mean\n"
    "with the circles that hold 50 % and 95 % of them. Everything is written into\n"
    "OUTPUT; opening it fetches nothing.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT  OUTPUT.html: a page with a summary and the figures;\n"
    "                       OUTPUT.svg: the figures alone\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Exit status: 0 written, 1 OUTPUT cannot be written, 2 a bad option, an input\n"
    "that cannot be read or holds no GGA sentence.\n";

int refuse(const std::string& message) {
    std::fprintf(stderr, "gnsslink-report: %s\nTry gnsslink-report --help.\n", message.c_str());
    return 2;
}

// The size check has to come first: the subtraction is unsigned, so a text shorter than end would
// wrap to a huge position and compare would throw.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Binary mode hands the recorded bytes on unchanged. An empty file counts as read; main refuses it
// later because it gives no samples.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The receiver a file holds: "base" for base.nmea, else the file's name.
std::string receiverName(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name stays whole:
    // rec/base.nmea gives base, log.txt stays log.txt.
    std::string name = path.substr(path.rfind('/') + 1);
    return endsWith(name, ".nmea") ? name.substr(0, name.size() - 5) : name;
}

// The files an input names: a folder's base.nmea and rover.nmea, or the file.
std::vector<std::string> inputFiles(const std::string& input) {
    struct stat info {};
    // A path that stat cannot find is passed on as a file, so that readFile fails on it and main
    // reports the reason. An empty list therefore means a folder with neither recording.
    if (stat(input.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {input};
    std::vector<std::string> files;
    for (const char* name : {"/base.nmea", "/rover.nmea"})
        if (stat((input + name).c_str(), &info) == 0) files.push_back(input + name);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> inputs;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("gnsslink-report " GNSSLINK_VERSION);
            return 0;
        }
        if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return refuse(arg + " needs a file");
            output = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return refuse("unknown option " + arg);
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return refuse("no recording given");
    if (output.empty()) return refuse("no output given (-o report.html or -o figures.svg)");
    bool svg = endsWith(output, ".svg");
    if (!svg && !endsWith(output, ".html") && !endsWith(output, ".htm"))
        return refuse("-o " + output + ": the name ends in .html (a page) or .svg (the figures)");

    std::vector<Receiver> receivers;
    for (const std::string& input : inputs) {
        auto files = inputFiles(input);
        if (files.empty()) return refuse(input + ": a folder without base.nmea or rover.nmea");
        for (const std::string& file : files) {
            std::string text;
            if (!readFile(file, text)) return refuse(file + ": " + std::strerror(errno));
            Receiver receiver{receiverName(file), readSamples(text)};
            if (receiver.samples.empty()) return refuse(file + ": no GGA sentence in it");
            receivers.push_back(std::move(receiver));
        }
    }
    std::string source;
    for (const std::string& input : inputs) source += (source.empty() ? "" : ", ") + input;
    // Only the standalone SVG gets an XML declaration; reportHtml embeds the same markup inside a
    // page, where a declaration has no place.
    std::string document = svg ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + reportSvg(receivers)
                               : reportHtml(receivers, source);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    // The flush pushes buffered bytes out while the stream state is still checked; without it a
    // full disk could show only when out is destroyed, after success was printed.
    if (!out || !out.write(document.data(), static_cast<std::streamsize>(document.size())).flush()) {
        std::fprintf(stderr, "gnsslink-report: %s cannot be written: %s\n", output.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("gnsslink-report: %s: %zu receiver%s\n", output.c_str(), receivers.size(),
                receivers.size() == 1 ? "" : "s");
    return 0;
}
