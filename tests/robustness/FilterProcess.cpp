/*
 * Runs the filter as a child process with its standard streams on pipes, and moves data both ways
 * from a single thread. Reading goes through readSome, which appends to out and err; feed, pump
 * and waitExit all call it, so the filter can't stall on a full output pipe while a test writes or
 * waits. A descriptor of -1 means closed or not used, and poll skips such entries. The exited flag
 * records that the child has been reaped and its pid is no longer ours.
 */
#include "tests/robustness/FilterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace robust {

long long nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

FilterProcess::FilterProcess(const ProcessOptions& o)
{
    // The test writes into a pipe whose reader may be gone; that must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2];
    // O_CLOEXEC keeps the spare pipe ends out of the filter; dup2 clears the flag on 0, 1 and 2. A
    // filter holding the write end of its own input would never see end of file.
    if ((o.stdinPath.empty() && pipe2(in, O_CLOEXEC)) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0) {
        int input = o.stdinPath.empty() ? in[0] : open(o.stdinPath.c_str(), O_RDONLY);
        int output = o.output == Output::DevFull ? open("/dev/full", O_WRONLY) : out[1];
        if (o.output == Output::ClosedPipe)
            close(out[0]);
        dup2(input, 0);
        dup2(output, 1);
        dup2(err[1], 2);
        for (const std::string& e : o.env) {
            // Splits at the first '=', so "A=b=c" sets A to "b=c".
            size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("mosaic-test-queue"));
        for (const std::string& a : o.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MOSAIC_FILTER_BIN, argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test by fork.
        _exit(127);
    }
    if (in[0] >= 0)
        close(in[0]);
    inFd = in[1];
    // POLLOUT doesn't promise room for a whole 64 KiB chunk. A blocking write could hang here
    // while the filter waits for its output to be read.
    if (inFd >= 0)
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    // With these copies open, reading would never reach end of file.
    close(out[1]);
    close(err[1]);
    if (o.output == Output::ClosedPipe) {
        close(out[0]);
        out[0] = -1;
    }
    outFd = out[0];
    errFd = err[0];
}

FilterProcess::~FilterProcess()
{
    // Once reaped, the pid may belong to another process, so it must not be killed.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            close(fd);
}

bool FilterProcess::feed(const void* data, size_t length)
{
    // Output is collected meanwhile: a filter blocked on a full output pipe reads no input.
    const char* p = static_cast<const char*>(data);
    while (length > 0 && inFd >= 0) {
        pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        if (poll(fds, 3, 1000) < 0 && errno != EINTR)
            return false;
        // May close outFd or errFd, which is why fds is rebuilt each round.
        if (fds[1].revents || fds[2].revents)
            readSome(0);
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return false;
        if (!(fds[0].revents & POLLOUT))
            continue;
        ssize_t n = write(inFd, p, length < 65536 ? length : 65536);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= (size_t)n;
    }
    return length == 0;
}

void FilterProcess::closeInput()
{
    if (inFd >= 0)
        close(inFd);
    inFd = -1;
}

bool FilterProcess::readSome(int timeoutMs)
{
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0)
        return false;
    char buf[65536];
    bool any = false;
    int* fdp[2] = {&outFd, &errFd};
    std::string* sink[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
        // POLLHUP may come without POLLIN; the read then returns 0 and the descriptor is closed,
        // otherwise poll would keep returning at once.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            sink[i]->append(buf, (size_t)n);
            any = true;
        } else if (n == 0 || errno != EINTR) {
            close(*fdp[i]);
            *fdp[i] = -1;
        }
    }
    // False also when the round only met an end of file.
    return any;
}

void FilterProcess::pump(int milliseconds, size_t minBytes)
{
    const long long until = nowMs() + milliseconds;
    // minBytes counts everything collected since the start: with 500 bytes in out, asking for 400
    // returns at once.
    while (out.size() < minBytes && (outFd >= 0 || errFd >= 0)) {
        long long left = until - nowMs();
        if (left <= 0)
            break;
        readSome((int)left);
    }
}

void FilterProcess::signal(int sig)
{
    kill(pid, sig);
}

bool FilterProcess::waitExit(int milliseconds)
{
    const long long until = nowMs() + milliseconds;
    for (;;) {
        int st = 0;
        pid_t r = wait4(pid, &st, WNOHANG, &usage);
        if (r == pid) {
            exited = true;
            if (WIFEXITED(st))
                status = WEXITSTATUS(st);
            else if (WIFSIGNALED(st))
                termSignal = WTERMSIG(st);
            // Whatever is still in the pipes, up to their end (a child of the filter could hold
            // them open, hence the bound).
            const long long drainUntil = nowMs() + 2000;
            while ((outFd >= 0 || errFd >= 0) && nowMs() < drainUntil)
                readSome(100);
            return true;
        }
        long long left = until - nowMs();
        // On timeout status stays -1 and termSignal 0, so the forced kill isn't reported as the
        // filter's own ending.
        if (left <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            exited = true;
            return false;
        }
        if (outFd >= 0 || errFd >= 0) {
            // Short waits of at most 20 ms let the next wait4 notice the exit soon.
            if (!readSome(left < 20 ? (int)left : 20) && outFd < 0 && errFd < 0)
                usleep(5000);
        } else {
            usleep(5000);
        }
    }
}

} // namespace robust
