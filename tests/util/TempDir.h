// A scratch directory per test, removed with everything in it.
#pragma once

#include "tests/support/RasterFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

class TempDirTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return tmp.file(name); }

    mosaictest::TempDir tmp;
    const std::string& dir = tmp.path;
};

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
