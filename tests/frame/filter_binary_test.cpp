// Start-up of the real filter binary: argument handling, exit statuses and the CUPS ERROR line.
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
    // Is -1 when the filter did not exit by itself, such as after a signal; 127 means it could not
    // be started.
    int status = -1;
    std::string out, err;
};

// Reads until the write ends of the pipe are closed, then closes fd, which the caller must not use
// again.
std::string drain(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    close(fd);
    return s;
}

// Runs the filter with the given arguments and environment; standard input is empty.
Outcome runFilter(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(MOSAIC_FILTER_BIN, argv.data(), envp.data());
        // _exit skips the exit handlers and the output buffers copied from the test process; exit
        // would run them here as well.
        _exit(127);
    }
    // The parent's own write ends must go first, or drain would wait for an end of file that does
    // not come.
    close(out[1]);
    close(err[1]);
    Outcome o;
    // Both pipes are emptied before waitpid, because a child blocked on a full pipe would not
    // exit.
    o.out = drain(out[0]);
    o.err = drain(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

const std::string kPPD = std::string("PPD=") + MOSAIC_TEST_DATA + "/frame/options.ppd";

} // namespace

TEST(FilterBinary, FailedStartupIsReportedAndExitsWithOne)
{
    struct Case {
        const char* name;
        // The name in argv[0] is part of args here, so the first row passes execve an empty argv.
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* error;
    } cases[] = {
        {"no arguments", {}, {kPPD}, "ERROR: "},
        {"five arguments", {"q", "1", "u", "t", "1"}, {kPPD}, "ERROR: Not enough arguments"},
        {"unreadable file", {"q", "1", "u", "t", "1", "", "/nonexistent/job.ras"}, {kPPD}, "ERROR: Unable to open"},
        // With no PPD variable the filter asks the (absent) scheduler for the queue's PPD.
        {"no PPD", {"q", "1", "u", "t", "1", ""}, {"CUPS_SERVER=/nonexistent/cups.sock"}, "ERROR: Unable to find"},
    };
    for (const Case& c : cases) {
        Outcome o = runFilter(c.args, c.env);
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_NE(o.err.find(c.error), std::string::npos) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, "") << c.name;
    }
}

TEST(FilterBinary, EmptyInputIsAFailedJob)
{
    Outcome o = runFilter({"q", "1", "u", "t", "1", ""}, {kPPD});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: The print data is not a CUPS raster stream"), std::string::npos) << o.err;
}

TEST(FilterBinary, RasterStreamWithoutPagesIsAnEmptyJob)
{
    // mkstemp writes the real name over the X's, so this must be a writable array.
    char path[] = "/tmp/mosaic-empty-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    ASSERT_NE(r, nullptr);
    // Opening for writing already put the format's sync word in the file; that is what sets a
    // stream without pages apart from empty input.
    cupsRasterClose(r);
    // cupsRasterClose leaves the descriptor open.
    close(fd);
    Outcome o = runFilter({"q", "1", "u", "t", "1", "", path}, {kPPD});
    unlink(path);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("ERROR:"), std::string::npos) << o.err;
}
