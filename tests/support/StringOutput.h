// A job's printer stream kept in memory: for tests and benches that read the stream a pipeline
// wrote.
#pragma once

#include "util/JobContext.h"

#include <string>

namespace mosaictest {

struct StringOutput : OutputSink {
    bool write(const void* data, size_t length, const CancelToken&) override
    {
        bytes.append(static_cast<const char*>(data), length);
        return true;
    }
    std::string bytes;
};

} // namespace mosaictest
