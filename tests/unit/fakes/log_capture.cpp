// SPDX-License-Identifier: BSD-2-Clause
#include "fakes/log_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/diagnostics.h"

namespace fs = std::filesystem;

namespace {

// Leaves both outputs untouched when the variable is unset, so had must start as false. The flag
// tells an unset variable from one set to an empty text.
void remember(const char* name, std::string* value, bool* had) {
    if (const char* old = std::getenv(name)) {
        *had = true;
        *value = old;
    }
}

void restore(const char* name, const std::string& value, bool had) {
    if (had) {
        setenv(name, value.c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

LogCapture::LogCapture(const char* level) {
    std::string pattern = (fs::temp_directory_path() / "gnsslink-log-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so the directory name is valid
    // only after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    path_ = directory_ + "/diagnostics.log";
    remember("GNSSLINK_LOG", &oldLog_, &hadLog_);
    remember("GNSSLINK_LOG_LEVEL", &oldLevel_, &hadLevel_);
    setenv("GNSSLINK_LOG", ("file:" + path_).c_str(), 1);
    setenv("GNSSLINK_LOG_LEVEL", level, 1);
    // Must follow both setenv calls, so that the service is configured with the new values.
    configureDiagnostics();
}

LogCapture::~LogCapture() {
    restore("GNSSLINK_LOG", oldLog_, hadLog_);
    restore("GNSSLINK_LOG_LEVEL", oldLevel_, hadLevel_);
    // The service is reconfigured from the restored variables before the scratch directory is
    // removed.
    configureDiagnostics();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(directory_, ignored);
}

// A file that does not exist gives an empty string.
std::string LogCapture::text() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LogCapture::events() const {
    std::vector<std::string> out;
    std::istringstream lines(text());
    const std::string word = " gnsslink ";
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(word);
        // Cuts after the first " gnsslink ", so "12:00 gnsslink warning files: x" becomes "warning
        // files: x"; a line without the word is kept whole.
        out.push_back(at == std::string::npos ? line : line.substr(at + word.size()));
    }
    return out;
}

void LogCapture::clear() {
    std::ofstream(path_, std::ios::trunc);
    configureDiagnostics();
}

// Changes only the environment; the diagnostics service is not reconfigured here or in the
// destructor. Nested scopes for one name must end in reverse order to bring back the first value.
ScopedSetting::ScopedSetting(const char* name, const char* value) : name_(name) {
    remember(name, &old_, &had_);
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedSetting::~ScopedSetting() { restore(name_.c_str(), old_, had_); }
