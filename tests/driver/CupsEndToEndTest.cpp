// The driver under a real CUPS: a private cupsd of this test's own (its own folders, a
// private socket, a file: device) prints the CUPS test page and a text document through
// our PPD and filter; and the lighter cupsfilter route. The system's cupsd and /etc/cups
// are never touched.
#include "tests/driver/DriverSupport.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using drivertest::OpenTempDir;
using drivertest::run;

namespace {

const std::string kPpd = std::string(MOSAIC_SOURCE_DIR) + "/ppd/mosaicPrint.ppd";
const std::string kTestPage = "/usr/share/cups/data/testprint";

std::string firstLine(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

// Finds a program in PATH or in the sbin folders, where cupsd and cupsfilter live.
std::string findProgram(const std::string& name)
{
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "") + ":/usr/sbin:/sbin:/usr/local/sbin";
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// A CUPS server folder for the test: the system's filters by link, ours as a root-owned
// copy with mode 0755 (cupsd and cupsfilter refuse anything else when run as root), and
// daemon/cups-exec, through which cupsd starts every filter.
void makeServerBin(const std::string& bin)
{
    const std::string system = firstLine(run({"cups-config", "--serverbin"}).out);
    ASSERT_FALSE(system.empty());
    ASSERT_EQ(run({"mkdir", "-p", bin + "/filter", bin + "/daemon", bin + "/backend"}).status, 0);
    ASSERT_EQ(run({"sh", "-c", "ln -s \"$0\"/filter/* \"$1\"/filter/", system, bin}).status, 0);
    for (const char* daemon : {"cups-exec", "cups-driverd"})
        ASSERT_EQ(run({"ln", "-s", system + "/daemon/" + daemon, bin + "/daemon/" + daemon}).status, 0);
    ASSERT_EQ(run({"rm", "-f", bin + "/filter/mosaicPrint"}).status, 0);
    ASSERT_EQ(run({"install", "-m", "755", MOSAIC_FILTER_BIN, bin + "/filter/mosaicPrint"}).status, 0);
}

std::string summary(const drivertest::ReadStream& s)
{
    std::string text = std::to_string(s.layout.pages.size()) + " pages, sides";
    for (const inspect::PageInfo& p : s.layout.pages)
        text += " " + std::to_string(p.sideCode);
    return text;
}

std::vector<unsigned> sideCodes(const drivertest::ReadStream& s)
{
    std::vector<unsigned> codes;
    for (const inspect::PageInfo& p : s.layout.pages)
        codes.push_back(p.sideCode);
    return codes;
}

// The stream is well formed, every payload decodes, and it ended normally.
void expectSoundStream(const std::string& path, const drivertest::ReadStream& s)
{
    const drivertest::Result verify = run({MOSAIC_INSPECT_BIN, "verify", path});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_TRUE(s.ok) << s.fault.what << " at " << s.fault.offset;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
}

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
                       data, root_}).status, 0);
        ASSERT_EQ(run({"install", "-m", "644", kPpd, root_ + "/data/model/mosaicPrint.ppd"}).status, 0);
        drivertest::writeFile(root_ + "/conf/cupsd.conf",
                              "LogLevel debug\n"
                              "Listen " + socket_ + "\n"
                              "Browsing Off\n"
                              "WebInterface No\n"
                              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
        drivertest::writeFile(root_ + "/conf/cups-files.conf",
                              "FileDevice Yes\n"
                              "ServerRoot " + root_ + "/conf\n"
                              "ServerBin " + root_ + "/bin\n"
                              "DataDir " + root_ + "/data\n"
                              "CacheDir " + root_ + "/cache\n"
                              "StateDir " + root_ + "/state\n"
                              "RequestRoot " + root_ + "/spool\n"
                              "TempDir " + root_ + "/spool/tmp\n"
                              "ErrorLog " + root_ + "/log/error_log\n"
                              "AccessLog " + root_ + "/log/access_log\n"
                              "PageLog " + root_ + "/log/page_log\n");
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
            ASSERT_EQ(waitpid(pid_, &st, WNOHANG), 0) << "cupsd ended at start-up:\n" << drivertest::readFile(out) << log();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "cupsd did not open " << socket_ << "\n" << drivertest::readFile(out);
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

std::string threePageText(const OpenTempDir& dir)
{
    // Form feeds make the page count independent of the text filter's lines per page.
    const std::string path = dir.file("three-pages.txt");
    drivertest::writeFile(path, "Page one of the mosaicPrint test.\nSecond line.\n\fPage two.\n\fPage three.\n");
    return path;
}

} // namespace

TEST(Cups, PrivateSchedulerPrintsTheTestPageAndATextDocument)
{
    const std::string cupsd = findProgram("cupsd");
    if (cupsd.empty())
        GTEST_SKIP() << "cupsd is not installed (tools/install-deps.sh installs the cups package)";
    ASSERT_EQ(access(kTestPage.c_str(), R_OK), 0) << kTestPage << " is missing";

    OpenTempDir dir;
    PrivateCups cups(dir.path);
    cups.start(cupsd);
    if (HasFatalFailure())
        return;
    const drivertest::Result models = run({"lpinfo", "-m"}, {"CUPS_SERVER=" + cups.socket()});
    EXPECT_NE(models.out.find("mosaicPrint.ppd Mosaic Color Laser"), std::string::npos) << models.out << models.err;
    const drivertest::Result lpadmin =
        run({"lpadmin", "-p", "mosaic", "-E", "-v", "file://" + dir.path + "/out/job.prn", "-m", "mosaicPrint.ppd"},
            {"CUPS_SERVER=" + cups.socket()});
    ASSERT_EQ(lpadmin.status, 0) << lpadmin.err;
    const std::string text = threePageText(dir);

    // 1. The CUPS test page with the PPD's defaults, which never reach the filter's
    // arguments: Standard quality (2 bits) and Plain paper come from the PPD itself.
    ASSERT_EQ(cups.print(kTestPage, {}, "testpage"), IPP_JSTATE_COMPLETED) << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("testpage"));
        expectSoundStream(cups.output("testpage"), s);
        ASSERT_EQ(s.layout.pages.size(), 1u) << summary(s);
        EXPECT_TRUE(s.layout.job.colour);
        EXPECT_EQ(s.layout.job.depth, 2u);
        EXPECT_FALSE(s.layout.job.duplex());
        const inspect::PageInfo& p = s.layout.pages[0];
        EXPECT_EQ(p.planeCount, 4u);
        EXPECT_EQ(p.paperCode, 9u);   // A4
        EXPECT_EQ(p.mediaCode, 1u);   // Plain
        EXPECT_EQ(p.widthMicrometres, 209903u);
        EXPECT_EQ(p.heightMicrometres, 297039u);
    }

    // 2. Three pages of text, simplex.
    ASSERT_EQ(cups.print(text, {}, "text"), IPP_JSTATE_COMPLETED) << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("text"));
        expectSoundStream(cups.output("text"), s);
        EXPECT_EQ(sideCodes(s), (std::vector<unsigned>{1, 1, 1})) << summary(s);
        for (size_t i = 0; i < s.layout.pages.size(); ++i)
            EXPECT_EQ(s.layout.pages[i].pageNumber, i);
    }

    // 3. Grayscale, Fine, long-edge duplex: back sides first, the odd last page alone.
    ASSERT_EQ(cups.print(text, {"ColorModel=Gray", "Gradiation=Fine", "Duplex=DuplexNoTumble"}, "gray-fine-duplex"),
              IPP_JSTATE_COMPLETED)
        << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("gray-fine-duplex"));
        expectSoundStream(cups.output("gray-fine-duplex"), s);
        EXPECT_FALSE(s.layout.job.colour);
        EXPECT_EQ(s.layout.job.depth, 4u);
        EXPECT_TRUE(s.layout.job.duplex());
        EXPECT_EQ(sideCodes(s), (std::vector<unsigned>{13, 5, 1})) << summary(s);
        for (const inspect::PageInfo& p : s.layout.pages) {
            EXPECT_EQ(p.planeCount, 1u);
            ASSERT_FALSE(p.bands.empty());
            EXPECT_EQ(p.bands[0].lines, 64u);
        }
    }

    // 4. Letter, Letterhead from tray 3, short-edge duplex with toner saving: the odd page
    // count on letterhead gets a blank back side.
    ASSERT_EQ(cups.print(text, {"PageSize=Letter", "MediaType=Letterhead", "InputSlot=Tray3", "Duplex=DuplexTumble",
                                "TonerSave=Save"},
                         "letterhead"),
              IPP_JSTATE_COMPLETED)
        << cups.log();
    {
        const drivertest::ReadStream s = drivertest::readStreamFile(cups.output("letterhead"));
        expectSoundStream(cups.output("letterhead"), s);
        EXPECT_TRUE(s.layout.job.tonerSave);
        EXPECT_EQ(sideCodes(s), (std::vector<unsigned>{13, 5, 45, 5})) << summary(s);
        for (const inspect::PageInfo& p : s.layout.pages) {
            EXPECT_EQ(p.paperCode, 1u);   // Letter
            EXPECT_EQ(p.mediaCode, 4u);   // Letterhead
            EXPECT_EQ(p.slotCode, 4u);    // Tray3
            EXPECT_EQ(p.widthMicrometres, 215900u);
            EXPECT_EQ(p.heightMicrometres, 279400u);
        }
        if (s.layout.pages.size() == 4) {
            EXPECT_EQ(s.layout.pages[2].bands.back().blankPage, 1u);
        }
    }

    EXPECT_TRUE(cups.stop()) << "cupsd did not end on SIGTERM";
    const std::string log = cups.log();
    EXPECT_NE(log.find("bin/filter/mosaicPrint (PID"), std::string::npos) << "our filter never ran";
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

TEST(Cups, CupsfilterRunsThePpdsFilterChain)
{
    const std::string cupsfilter = findProgram("cupsfilter");
    if (cupsfilter.empty())
        GTEST_SKIP() << "cupsfilter is not installed (tools/install-deps.sh installs the cups package)";
    OpenTempDir dir;
    makeServerBin(dir.file("bin"));
    if (HasFatalFailure())
        return;
    drivertest::writeFile(dir.file("cups-files.conf"),
                          "ServerBin " + dir.file("bin") + "\nDataDir /usr/share/cups\nTempDir " + dir.path + "\n");

    const struct {
        std::vector<std::string> options;
        bool colour;
        unsigned depth;
        bool duplex;
    } cases[] = {
        {{}, true, 2, false},
        {{"ColorModel=Gray", "Gradiation=Fine", "Duplex=DuplexNoTumble"}, false, 4, true},
        {{"Gradiation=Fast"}, true, 1, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {cupsfilter, "-c", dir.file("cups-files.conf"), "-p", kPpd, "-m",
                                         "printer/mosaic", "-e"};
        std::string name = "default";
        for (const std::string& o : c.options) {
            argv.push_back("-o");
            argv.push_back(o);
            name = o;
        }
        argv.push_back(kTestPage);
        const drivertest::Result r = run(argv);
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
        drivertest::writeFile(dir.file("out.prn"), r.out);
        const drivertest::ReadStream s = drivertest::readStreamFile(dir.file("out.prn"));
        expectSoundStream(dir.file("out.prn"), s);
        ASSERT_FALSE(s.layout.pages.empty()) << name;
        EXPECT_EQ(s.layout.job.colour, c.colour) << name;
        EXPECT_EQ(s.layout.job.depth, c.depth) << name;
        EXPECT_EQ(s.layout.job.duplex(), c.duplex) << name;
        EXPECT_EQ(s.layout.pages[0].paperCode, 9u) << name;
        EXPECT_NE(r.err.find("mosaicPrint"), std::string::npos) << name << ": our filter did not run\n" << r.err;
    }
}

TEST(Install, PutsFilterPpdAndInspectorWhereCupsLooks)
{
    OpenTempDir dest;
    const drivertest::Result r =
        run({MOSAIC_CMAKE_COMMAND, "--install", MOSAIC_BINARY_DIR, "--prefix", "/usr/local"}, {"DESTDIR=" + dest.path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string serverBin = firstLine(run({"cups-config", "--serverbin"}).out);
    const std::string dataDir = firstLine(run({"cups-config", "--datadir"}).out);
    struct stat st;
    const std::string filter = dest.path + serverBin + "/filter/mosaicPrint";
    ASSERT_EQ(stat(filter.c_str(), &st), 0) << filter;
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_uid, 0u);
    }
    const std::string ppd = dest.path + dataDir + "/model/mosaicPrint.ppd";
    EXPECT_EQ(drivertest::readFile(ppd), drivertest::readFile(kPpd)) << ppd;
    ASSERT_EQ(stat((dest.path + "/usr/local/bin/mosaic-inspect").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);
}
