// A scratch directory per test, removed with everything in it.
#pragma once

#include "tests/support/RasterFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// On tmpfs, where a file's block count follows every reserved and punched range at once
// (other file systems may account a punched block a little later).
inline const char* scratchBase()
{
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
}

class TempDirTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return tmp.file(name); }

    mosaictest::TempDir tmp{scratchBase()};
    const std::string& dir = tmp.path;
};

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
