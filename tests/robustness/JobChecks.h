// Checks shared by the robustness tests: how a job's printer stream must end, which pages
// it printed, and the "ERROR: " lines the filter gave CUPS.
#pragma once

#include "records/PrinterRecords.h"
#include "tools/inspect/StreamReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace robust {

inline std::string closingNulls()
{
    std::string s;
    for (int i = 0; i < 32; ++i)
        s.append(kNullCommand, kNullCommandSize);
    return s;
}

inline bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A failed or cancelled job: a well-formed stream that ends with the cancel command, the
// trailer and the 32 closing null commands.
inline ::testing::AssertionResult endsCancelled(const std::string& out)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    if (!inspect::readStream((const unsigned char*)out.data(), out.size(), &layout, &fault))
        return ::testing::AssertionFailure() << "stream fault at " << fault.offset << ": " << fault.what;
    const std::string tail = std::string(kCancelCommand, kCancelCommandSize) + kJobTrailer + closingNulls();
    if (!endsWith(out, tail))
        return ::testing::AssertionFailure()
               << "the stream (" << out.size() << " bytes) does not end with cancel, JIDG and 32 null commands";
    return ::testing::AssertionSuccess();
}

// A completed job: well-formed, no cancel, ends with the trailer and the null commands.
inline ::testing::AssertionResult endsComplete(const std::string& out)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    if (!inspect::readStream((const unsigned char*)out.data(), out.size(), &layout, &fault))
        return ::testing::AssertionFailure() << "stream fault at " << fault.offset << ": " << fault.what;
    if (layout.cancelled)
        return ::testing::AssertionFailure() << "the stream carries a cancel command";
    if (!endsWith(out, std::string(kJobTrailer) + closingNulls()))
        return ::testing::AssertionFailure() << "the stream does not end with JIDG and 32 null commands";
    return ::testing::AssertionSuccess();
}

// Pages whose every band is in the stream.
inline unsigned printedPages(const std::string& out)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    inspect::readStream((const unsigned char*)out.data(), out.size(), &layout, &fault);
    unsigned n = 0;
    for (const inspect::PageInfo& p : layout.pages)
        n += p.complete() ? 1 : 0;
    return n;
}

inline std::vector<std::string> errorLines(const std::string& err)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ERROR: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

} // namespace robust
