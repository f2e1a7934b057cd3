// What a job needs from the front end that runs it: a cancel token, a sink for the printer
// stream and a sink for messages. Every job has its own, so that two jobs in one process
// (or a server that runs jobs one after another) never share a cancel or an output.
#pragma once

#include "supplies/TonerUse.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Set once by whoever cancels the job (a signal handler, another thread); read by the job
// between its steps. Setting it is async-signal-safe.
class CancelToken {
public:
    void cancel() { flag.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag.load(std::memory_order_relaxed); }

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    std::atomic<bool> flag{false};
};

// Where the printer stream goes. Writes come from the job's thread and from its keep-alive
// thread, never at the same time (the keep-alive's lock orders them).
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // Takes all bytes or fails (errno tells why). A sink may give up a write that does not
    // progress once the job is cancelled, so that a printer that reads nothing cannot hold
    // a cancelled job for ever.
    virtual bool write(const void* data, size_t length, const CancelToken& cancel) = 0;
};

// A file descriptor (the filter's standard output, a pipe, a file).
class FdOutputSink : public OutputSink {
public:
    explicit FdOutputSink(int fd) : fd(fd) {}
    bool write(const void* data, size_t length, const CancelToken& cancel) override;

private:
    int fd;
    bool abandoned = false; // the cancelled job's output took nothing for too long
};

// Debug, Info and Error are messages for the user of the front end; Diagnostic and Fault are
// the diagnostic log's progress and failure lines, for whoever investigates a job.
enum class MessageLevel { Debug, Info, Error, Diagnostic, Fault };

// Where a job's messages go: the filter prints them as CUPS's "INFO:"/"ERROR:" lines and its
// diagnostic file, a server hands them to its job and its job log.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void message(MessageLevel level, const char* text) = 0;
    // A page left for the printer complete, with the copies it asks for and the toner one copy
    // takes.
    virtual void pagePrinted(unsigned page, unsigned copies, const TonerUse& toner) = 0;
};

// The diagnostic line that goes with a user's error, formatted where the failure is found.
class FaultText {
public:
    explicit FaultText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    const char* c_str() const { return text; }

private:
    char text[512];
};

// The job's one diagnostic channel: every message and diagnostic line goes to the job's sink;
// no stage writes anywhere else.
class JobLog {
public:
    explicit JobLog(MessageSink& sink) : sink(sink) {}

    // Diagnostic lines: progress, and failures no user message goes with.
    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void fault(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Messages for the front end.
    void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Only the first cause of a failed job is reported; later ones go to the diagnostic log
    // alone (when they have a diagnostic line).
    void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The same, reported once with its diagnostic line, which the sink writes next to it.
    void error(const FaultText& diagnostic, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void pagePrinted(unsigned page, unsigned copies, const TonerUse& toner) { sink.pagePrinted(page, copies, toner); }

    // True once an error was reported: the job can no longer end as printed.
    bool failed() const { return errorReported; }

private:
    void reportError(const char* diagnostic, const char* fmt, va_list ap) __attribute__((format(printf, 3, 0)));

    MessageSink& sink;
    std::atomic<bool> errorReported{false};
};
