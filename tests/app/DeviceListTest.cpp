// Looking for printers where avahi-daemon does not run, as on a minimal server: the web page's
// add-printer form and the "devices" sub-command list what they can find and say that network
// discovery needs avahi-daemon, a job for a printer found by DNS-SD waits for it and says why,
// and the server keeps serving. The test decides for itself that
// avahi-daemon cannot be reached: the processes it starts are pointed at a system bus of its own
// (none at all, or a private dbus-daemon without avahi-daemon on it).
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Points libdbus in this process and in every process it starts at the given system bus.
class SystemBus {
public:
    explicit SystemBus(const std::string& address)
    {
        if (const char* old = getenv(kName))
            previous = old;
        setenv(kName, address.c_str(), 1);
    }
    ~SystemBus()
    {
        if (previous.empty())
            unsetenv(kName);
        else
            setenv(kName, previous.c_str(), 1);
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

private:
    static constexpr const char* kName = "DBUS_SYSTEM_BUS_ADDRESS";
    std::string previous;
};

// A dbus-daemon of the test's own on a socket under folder, with nothing else on it.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder) : socket(folder + "/bus")
    {
        pid = fork();
        if (pid == 0) {
            const std::string address = "--address=unix:path=" + socket;
            // Its complaint that it may not raise its descriptor limit is no concern of the test.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(), nullptr);
            _exit(127);
        }
        // Up once its socket exists (bounded: a daemon that never comes up fails the test).
        for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~PrivateBus()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool up() const { return pid > 0 && access(socket.c_str(), F_OK) == 0; }
    std::string address() const { return "unix:path=" + socket; }

private:
    std::string socket;
    pid_t pid = -1;
};

constexpr char kCannotOpen[] = "A dnssd:// printer is found through avahi-daemon, which is not running";
constexpr char kNeedsAvahi[] = "Network printers are found through avahi-daemon (DNS-SD), which is not running";

// The add-printer page twice (a server that broke its own lock the first time would hang the
// second), the "devices" sub-command, and a server that still answers and shuts down.
void expectDeviceListsWithoutAvahi(const std::string& root)
{
    apptest::AppServer server(root);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    for (int i = 0; i < 2; ++i) {
        const std::string page = apptest::httpGetText(server, "/addprinter");
        EXPECT_NE(page.find("<select name=\"device_uri\""), std::string::npos) << page << server.ended();
        ASSERT_EQ(server.ended(), "");
    }
    EXPECT_NE(server.log().find(kNeedsAvahi), std::string::npos) << server.log();

    const apptest::Result devices = server.command({"devices"});
    EXPECT_EQ(devices.status, 0) << devices.out << devices.err;
    // PAPPL's main loop prints the device errors on standard output.
    EXPECT_NE((devices.out + devices.err).find(kNeedsAvahi), std::string::npos) << devices.out << devices.err;

    EXPECT_FALSE(apptest::httpGetText(server, "/").empty());
    EXPECT_TRUE(server.shutdown()) << server.ended();
}

} // namespace

TEST(DeviceList, WithoutAnySystemBus)
{
    mosaictest::TempDir dir;
    const SystemBus bus("unix:path=" + dir.file("no-bus"));
    expectDeviceListsWithoutAvahi(dir.path);
}

TEST(DeviceList, OnASystemBusWithoutAvahiDaemon)
{
    if (apptest::run({"sh", "-c", "command -v dbus-daemon"}).status != 0)
        GTEST_SKIP() << "dbus-daemon is not installed";
    mosaictest::TempDir dir;
    const PrivateBus daemon(dir.path);
    ASSERT_TRUE(daemon.up());
    const SystemBus bus(daemon.address());
    expectDeviceListsWithoutAvahi(dir.path);
}

TEST(DeviceList, AJobForADnsSdPrinterWaitsAndSaysWhy)
{
    mosaictest::TempDir dir;
    const SystemBus bus("unix:path=" + dir.file("no-bus"));
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::Result added = server.addPrinter("net", "dnssd://Office._pdl-datastream._tcp.local/");
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    const std::string pdf = dir.file("page.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 1));
    const int job = apptest::printFile(server, "net", pdf, "application/pdf", nullptr, &error);
    ASSERT_GT(job, 0) << error;
    // Bounded: the device is tried at once when the job starts.
    std::string gone;
    for (int i = 0; i < 300 && server.log().find(kCannotOpen) == std::string::npos && (gone = server.ended()).empty();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(gone, "");
    EXPECT_NE(server.log().find(kCannotOpen), std::string::npos) << server.log();
    EXPECT_LT(apptest::jobStatus(server, "net", job).state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(apptest::cancelJob(server, "net", job));
    EXPECT_EQ(apptest::waitForJob(server, "net", job).state, IPP_JSTATE_CANCELED);
    EXPECT_TRUE(server.shutdown()) << server.ended();
}
