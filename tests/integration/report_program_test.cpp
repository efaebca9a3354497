// SPDX-License-Identifier: BSD-2-Clause
// gnsslink-report as a program: what it reads (a recording folder of the
// console, NMEA files), what it writes (a page or the figures), and clear
// refusals with exit code 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"

namespace {

// Runs the report program as a command and checks its exit code, its messages and the files it
// writes. Each test gets a temporary folder with a two-receiver recording, passes paths in it on
// the command line, and reads the results back before the folder is removed. Standard error is
// merged into the output, so refusals are found in the same string as normal text. The arguments
// are joined in unquoted, so a path with a space would be split.
CommandRun report(const std::string& arguments) {
    return runCommand(std::string(GNSSLINK_REPORT_PATH) + " " + arguments + " 2>&1");
}

class ReportProgram : public testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to the literal, because mkdtemp writes the chosen name over
        // the X's.
        char pattern[] = "/tmp/gnsslink-report-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        // A console recording: base.nmea and rover.nmea.
        std::filesystem::create_directory(folder_ + "/session");
        // Copied under the names a session folder must have; the receivers drawn from it are then
        // called rover and base.
        std::filesystem::copy_file(GNSSLINK_TEST_DATA_DIR "/nmea/rover-corrections.nmea", folder_ + "/session/rover.nmea");
        std::filesystem::copy_file(GNSSLINK_TEST_DATA_DIR "/nmea/trimble-rtk.nmea", folder_ + "/session/base.nmea");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_F(ReportProgram, DrawsARecordingFolderAsAPageOrAsFigures) {
    CommandRun page = report(folder_ + "/session -o " + folder_ + "/report.html");
    EXPECT_EQ(page.exitCode, 0) << page.output;
    std::string html = readFile(folder_ + "/report.html");
    // rfind from position 0 can match only at the start, so this tests the beginning of the page
    // without searching the rest.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(countOf(html, "<g class=\"receiver\" data-name=\"base\">"), 1u);
    EXPECT_EQ(countOf(html, "<g class=\"receiver\" data-name=\"rover\">"), 1u);
    // A single file instead of a folder: the receiver takes the file's name without its extension,
    // and the .svg ending asks for the figures alone.
    CommandRun figures = report(GNSSLINK_TEST_DATA_DIR "/nmea/rover-corrections.nmea -o " + folder_ + "/rover.svg");
    EXPECT_EQ(figures.exitCode, 0) << figures.output;
    std::string svg = readFile(folder_ + "/rover.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_EQ(countOf(svg, "<g class=\"receiver\" data-name=\"rover-corrections\">"), 1u);
    EXPECT_EQ(svg.find("<html"), std::string::npos);
}

TEST_F(ReportProgram, RefusesWhatItCannotDrawClearly) {
    // A file with a sentence in it but no GGA, so the refusal is about the kind of sentence and
    // not about an empty file.
    std::ofstream(folder_ + "/empty.nmea") << "$GPGSA,A,3*00\r\n";
    std::filesystem::create_directory(folder_ + "/nothing");
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"", "gnsslink-report: no recording given"},
        {folder_ + "/session", "gnsslink-report: no output given (-o report.html or -o figures.svg)"},
        {folder_ + "/session -o x.png", "-o x.png: the name ends in .html (a page) or .svg (the figures)"},
        {folder_ + "/session --colour", "gnsslink-report: unknown option --colour"},
        {folder_ + "/no-such.nmea -o " + folder_ + "/r.svg", "/no-such.nmea: No such file or directory"},
        {folder_ + "/empty.nmea -o " + folder_ + "/r.svg", "/empty.nmea: no GGA sentence in it"},
        {folder_ + "/nothing -o " + folder_ + "/r.svg", "/nothing: a folder without base.nmea or rover.nmea"},
    };
    for (const Case& c : cases) {
        CommandRun run = report(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments << "\n" << run.output;
        // Only a part of the output is looked for, so the messages about files can leave out the
        // temporary folder's name.
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << "\n" << run.output;
    }
    // Three of the cases above name this same output, so one check after the loop covers them all.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/r.svg")) << "nothing is written on a refusal";
    CommandRun unwritable = report(folder_ + "/session -o /no/such/folder/r.html");
    // Good arguments with an output that cannot be written end in 1, which sets this failure apart
    // from the refusals with 2.
    EXPECT_EQ(unwritable.exitCode, 1) << unwritable.output;
    EXPECT_NE(unwritable.output.find("/no/such/folder/r.html cannot be written"), std::string::npos);
}

TEST_F(ReportProgram, HelpAndVersion) {
    CommandRun help = report("--help");
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"-o, --output OUTPUT", ".html", ".svg", "50 %", "95 %"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    CommandRun version = report("--version");
    EXPECT_EQ(version.exitCode, 0);
    // Only the name before the version is checked, so a new version number does not break the
    // test.
    EXPECT_EQ(version.output.rfind("gnsslink-report ", 0), 0u);
}

}  // namespace
