// SPDX-License-Identifier: BSD-2-Clause
// A storage card of its own for one test: a fresh directory that
// GNSSLINK_STORAGE_CARD points to while the object lives.
#pragma once

#include <string>

class ScratchCard {
public:
    ScratchCard();
    ~ScratchCard();
    ScratchCard(const ScratchCard&) = delete;
    ScratchCard& operator=(const ScratchCard&) = delete;

    // The host directory that stands for "\Storage Card".
    const std::string& root() const { return root_; }
    // root() + "/" + relative, relative written with "/".
    std::string host(const std::string& relative) const { return root_ + "/" + relative; }
    // Creates the folder (and its parents) under the card.
    void makeFolder(const std::string& relative) const;
    // Writes bytes to a file of the card directly, bypassing the library.
    void writeFile(const std::string& relative, const std::string& bytes) const;
    // The whole content of a file of the card; empty when it does not exist.
    std::string readFile(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    // Names of the entries of a folder of the card, sorted.
    std::string listFolder(const std::string& relative) const;

private:
    std::string root_;
    std::string oldValue_;
    bool hadValue_ = false;
};
