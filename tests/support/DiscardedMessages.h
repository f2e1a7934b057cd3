// A job's messages where nobody reads them: for tests and benches of a stage whose messages
// they do not look at.
#pragma once

#include "util/JobContext.h"

namespace mosaictest {

struct DiscardedMessages : MessageSink {
    void message(MessageLevel, const char*) override {}
    void pagePrinted(unsigned, unsigned, const TonerUse&) override {}
};

} // namespace mosaictest
