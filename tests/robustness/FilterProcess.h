// The filter binary as a running process that a test drives: input fed piece by piece
// through a pipe, output read as it arrives, signals at chosen moments, the exit timed.
// (RasterFixture's runFilter covers the plain run-to-completion case.)
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace robust {

enum class Output {
    Pipe,       // read by the test
    ClosedPipe, // a pipe whose reading end is already closed
    DevFull,    // /dev/full: every write fails with ENOSPC
};

struct ProcessOptions {
    std::vector<std::string> args; // after the queue name: job user title copies options [file]
    std::vector<std::string> env;  // "NAME=value" set in the child, bare "NAME" removed
    std::string stdinPath;         // standard input from this file; empty: a pipe the test writes
    Output output = Output::Pipe;
};

class FilterProcess {
public:
    explicit FilterProcess(const ProcessOptions& options);
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    // Writes to the filter's standard input pipe; false once the filter no longer reads.
    bool feed(const void* data, size_t length);
    bool feed(const std::string& bytes) { return feed(bytes.data(), bytes.size()); }
    void closeInput();

    // Collects output for up to the given time, or until out holds at least minBytes.
    void pump(int milliseconds, size_t minBytes = (size_t)-1);
    void signal(int sig);
    // Waits up to the given time for the exit, collecting output meanwhile; false on timeout
    // (the process is then killed).
    bool waitExit(int milliseconds);

    int status = -1; // exit status, -1 when ended by a signal
    int termSignal = 0;
    std::string out, err;
    struct rusage usage {};

private:
    bool readSome(int timeoutMs);
    pid_t pid = -1;
    int inFd = -1, outFd = -1, errFd = -1;
    bool exited = false;
};

// Milliseconds on the monotonic clock.
long long nowMs();

} // namespace robust
