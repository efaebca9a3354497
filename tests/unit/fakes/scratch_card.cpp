// SPDX-License-Identifier: BSD-2-Clause
#include "fakes/scratch_card.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Gives a test a temporary directory as its storage card and puts the environment back afterwards.
// The constructor makes the directory, keeps the variable's earlier value and then overwrites it;
// the destructor restores that value and deletes the tree. The file helpers go through host(), so
// they reach the directory whatever the variable says at that moment.
ScratchCard::ScratchCard() {
    std::string pattern = (fs::temp_directory_path() / "gnsslink-card-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Must run before the setenv below replaces the value. hadValue_ keeps "unset" apart from "set
    // but empty" for the destructor.
    if (const char* old = std::getenv("GNSSLINK_STORAGE_CARD")) {
        hadValue_ = true;
        oldValue_ = old;
    }
    setenv("GNSSLINK_STORAGE_CARD", root_.c_str(), 1);
}

ScratchCard::~ScratchCard() {
    if (hadValue_) {
        setenv("GNSSLINK_STORAGE_CARD", oldValue_.c_str(), 1);
    } else {
        unsetenv("GNSSLINK_STORAGE_CARD");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void ScratchCard::makeFolder(const std::string& relative) const { fs::create_directories(host(relative)); }

void ScratchCard::writeFile(const std::string& relative, const std::string& bytes) const {
    std::ofstream out(host(relative), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ScratchCard::readFile(const std::string& relative) const {
    std::ifstream in(host(relative), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ScratchCard::exists(const std::string& relative) const { return fs::exists(host(relative)); }

std::string ScratchCard::listFolder(const std::string& relative) const {
    std::set<std::string> names;
    // directory_iterator promises no order, so the set does the sorting.
    for (const auto& entry : fs::directory_iterator(host(relative))) names.insert(entry.path().filename().string());
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : " ") + name;
    return list;
}
