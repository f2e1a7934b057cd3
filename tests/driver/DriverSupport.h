// Support for the driver tests: running programs, folders that CUPS's filters (user lp) can
// enter, and reading back the PNG previews of mosaic-inspect.
#pragma once

#include "tests/support/RasterFixture.h"
#include "tools/inspect/StreamReader.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <string>
#include <vector>

namespace drivertest {

using Result = mosaictest::FilterRun;

// Runs argv[0] (searched in PATH) with extra "NAME=value" environment entries; standard
// input is /dev/null.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A temporary folder with mode 0755: mkdtemp makes 0700, which user lp, as whom CUPS runs
// its filters, cannot enter.
struct OpenTempDir : mosaictest::TempDir {
    OpenTempDir();
};

using mosaictest::readFile;
void writeFile(const std::string& path, const std::string& bytes);

// A read stream and its bytes; ok is readStream's answer.
struct ReadStream {
    std::string bytes;
    inspect::StreamLayout layout;
    inspect::Fault fault;
    bool ok = false;
};
ReadStream readStreamFile(const std::string& path);

// An 8-bit PNG (gray or RGB) as rows of bytes.
struct Png {
    unsigned width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
    // Mean darkness (0 white, 1 black) of the window, over all channels.
    double darkness(unsigned x, unsigned y, unsigned w, unsigned h) const;
};
bool readPng(const std::string& path, Png* png);

// The driver's PPD in the source tree.
extern const std::string kPpd;
std::string firstLine(const std::string& s);
// Finds a program in PATH or in the sbin folders, where cupsd and cupsfilter live.
std::string findProgram(const std::string& name);
// A CUPS server folder for a test: the system's filters and backends by link, ours (the
// raster and the command filter) as root-owned copies with mode 0755, and the daemons cupsd
// starts filters through.
void makeServerBin(const std::string& bin);

// A cupsd of the test's own: its own folders under root, a private socket, file: devices
// allowed, our filter and PPD where it looks for them. The system's cupsd and /etc/cups are
// never touched.
class PrivateCups {
public:
    explicit PrivateCups(const std::string& root) : root_(root), socket_(root + "/cups.sock") {}
    ~PrivateCups() { stop(); }

    const std::string& socket() const { return socket_; }
    std::string log() const { return drivertest::readFile(root_ + "/log/error_log"); }

    void start(const std::string& cupsd)
    {
        for (const char* dir : {"conf", "spool", "spool/tmp", "cache", "state", "log", "out"})
            ASSERT_EQ(run({"mkdir", "-p", root_ + "/" + dir}).status, 0);
        makeServerBin(root_ + "/bin");
        // CUPS's data folder by links, with a model folder of our own holding the PPD, as
        // cmake --install puts it, so that lpinfo -m and lpadmin -m can find it.
        const std::string data = firstLine(run({"cups-config", "--datadir"}).out);
        ASSERT_EQ(run({"mkdir", "-p", root_ + "/data/model"}).status, 0);
        ASSERT_EQ(run({"sh", "-c", "for f in \"$0\"/*; do [ \"${f##*/}\" = model ] || ln -s \"$f\" \"$1\"/data/; done",
                       data, root_})
                      .status,
                  0);
        ASSERT_EQ(run({"install", "-m", "644", kPpd, root_ + "/data/model/mosaicPrint.ppd"}).status, 0);
        drivertest::writeFile(root_ + "/conf/cupsd.conf",
                              "LogLevel debug\n"
                              "Listen " +
                                  socket_ +
                                  "\n"
                                  "Browsing Off\n"
                                  "WebInterface No\n"
                                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                  "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        drivertest::writeFile(root_ + "/conf/cups-files.conf", "FileDevice Yes\n"
                                                               "ServerRoot " +
                                                                   root_ +
                                                                   "/conf\n"
                                                                   "ServerBin " +
                                                                   root_ +
                                                                   "/bin\n"
                                                                   "DataDir " +
                                                                   root_ +
                                                                   "/data\n"
                                                                   "CacheDir " +
                                                                   root_ +
                                                                   "/cache\n"
                                                                   "StateDir " +
                                                                   root_ +
                                                                   "/state\n"
                                                                   "RequestRoot " +
                                                                   root_ +
                                                                   "/spool\n"
                                                                   "TempDir " +
                                                                   root_ +
                                                                   "/spool/tmp\n"
                                                                   "ErrorLog " +
                                                                   root_ +
                                                                   "/log/error_log\n"
                                                                   "AccessLog " +
                                                                   root_ +
                                                                   "/log/access_log\n"
                                                                   "PageLog " +
                                                                   root_ + "/log/page_log\n");
        const std::string out = root_ + "/log/cupsd.out";
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(cupsd.c_str(), "cupsd", "-f", "-c", (root_ + "/conf/cupsd.conf").c_str(), "-s",
                  (root_ + "/conf/cups-files.conf").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        cupsSetServer(socket_.c_str());
        for (int i = 0; i < 150; ++i) {
            http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 200, nullptr);
            if (http) {
                httpClose(http);
                return;
            }
            int st;
            ASSERT_EQ(waitpid(pid_, &st, WNOHANG), 0) << "cupsd ended at start-up:\n"
                                                      << drivertest::readFile(out) << log();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "cupsd did not open " << socket_ << "\n" << drivertest::readFile(out);
    }

    // Adds the queue "mosaic", enabled, with our PPD on a file: device writing out/job.prn, and
    // lpadmin's further arguments.
    drivertest::Result addQueue(const std::vector<std::string>& more = {}) const
    {
        std::vector<std::string> argv = {
            "lpadmin", "-p", "mosaic", "-E", "-v", "file://" + root_ + "/out/job.prn", "-m", "mosaicPrint.ppd"};
        argv.insert(argv.end(), more.begin(), more.end());
        return run(argv, {"CUPS_SERVER=" + socket_});
    }

    // Answers the status of the daemon's exit: true when it ended after SIGTERM.
    bool stop()
    {
        if (pid_ <= 0)
            return false;
        kill(pid_, SIGTERM);
        int st = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return false;
    }

    // Prints a file with lp and waits until the job has left the queue; answers the job's
    // final state and leaves the output at out/NAME.prn.
    ipp_jstate_t print(const std::string& file, const std::vector<std::string>& options, const std::string& name)
    {
        std::vector<std::string> argv = {"lp", "-d", "mosaic"};
        for (const std::string& o : options) {
            argv.push_back("-o");
            argv.push_back(o);
        }
        argv.push_back(file);
        const drivertest::Result lp = run(argv, {"CUPS_SERVER=" + socket_});
        EXPECT_EQ(lp.status, 0) << lp.err;
        const size_t dash = lp.out.find("mosaic-");
        if (dash == std::string::npos)
            return IPP_JSTATE_ABORTED;
        const int id = atoi(lp.out.c_str() + dash + 7);
        ipp_jstate_t state = IPP_JSTATE_PENDING;
        for (int i = 0; i < 1200 && state < IPP_JSTATE_CANCELED; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cups_job_t* jobs = nullptr;
            const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "mosaic", 0, CUPS_WHICHJOBS_ALL);
            for (int j = 0; j < n; ++j) {
                if (jobs[j].id == id)
                    state = jobs[j].state;
            }
            cupsFreeJobs(n, jobs);
        }
        run({"cp", root_ + "/out/job.prn", root_ + "/out/" + name + ".prn"});
        return state;
    }

    std::string output(const std::string& name) const { return root_ + "/out/" + name + ".prn"; }

private:
    std::string root_;
    std::string socket_;
    pid_t pid_ = -1;
};

} // namespace drivertest
