// SPDX-License-Identifier: BSD-2-Clause
// A credentials key of its own for one test: GNSSLINK_KEY_FILE points into a
// fresh directory (the key file itself is made on first use) while the object
// lives.
#pragma once

#include <string>

class ScratchKeyFile {
public:
    ScratchKeyFile();
    ~ScratchKeyFile();
    ScratchKeyFile(const ScratchKeyFile&) = delete;
    ScratchKeyFile& operator=(const ScratchKeyFile&) = delete;

    // The scratch directory; the key file is path(), inside a folder of it
    // that does not exist yet.
    const std::string& directory() const { return directory_; }
    const std::string& path() const { return path_; }
    // Points GNSSLINK_KEY_FILE at another file of the scratch directory.
    void useKeyFile(const std::string& name);

private:
    std::string directory_;
    std::string path_;
    std::string oldValue_;
    bool hadValue_ = false;
};
