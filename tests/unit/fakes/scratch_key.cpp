// SPDX-License-Identifier: BSD-2-Clause
#include "fakes/scratch_key.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

// Gives a test its own place for the credentials key: the constructor keeps the variable's earlier
// state and points it into a new temporary directory, and the destructor restores that state and
// deletes the directory.
ScratchKeyFile::ScratchKeyFile() {
    std::string pattern = (fs::temp_directory_path() / "gnsslink-key-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    if (const char* old = std::getenv("GNSSLINK_KEY_FILE")) {
        hadValue_ = true;
        oldValue_ = old;
    }
    useKeyFile("config/gnsslink/credentials.key");
}

ScratchKeyFile::~ScratchKeyFile() {
    if (hadValue_) {
        setenv("GNSSLINK_KEY_FILE", oldValue_.c_str(), 1);
    } else {
        unsetenv("GNSSLINK_KEY_FILE");
    }
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

// Leaves oldValue_ alone, so the destructor still restores the state from before construction.
void ScratchKeyFile::useKeyFile(const std::string& name) {
    path_ = directory_ + "/" + name;
    setenv("GNSSLINK_KEY_FILE", path_.c_str(), 1);
}
