// A job's messages as a CUPS filter gives them: "LEVEL: text" lines on a stream (the filter's
// standard error), and the diagnostic lines in the diagnostic log (util/CUPSDebug), which is
// off unless switched on.
#pragma once

#include "util/JobContext.h"

class CupsMessageSink : public MessageSink {
public:
    explicit CupsMessageSink(int fd = 2) : fd(fd) {}
    // One write per line, so that lines of two threads never mix.
    void message(MessageLevel level, const char* text) override;
    void pagePrinted(unsigned page, unsigned copies, const TonerUse& toner) override;
    // An "ATTR:" line: printer attributes CUPS keeps for the queue (filter(7)).
    void attributes(const char* text);

private:
    int fd;
};
