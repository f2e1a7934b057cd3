// The server as its owner runs it: the server, add, printers and shutdown sub-commands, its
// own spool, state and log files readable by their owner alone, a restart that finds its
// printers again, and listening on the loopback addresses only.
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Permission bits only: the mask drops the file type, so a regular file gives 0600 and not
// 0100600. A failed stat gives 0xFFFF, which has bits the mask never lets through, so comparing it
// for equality with a mode such as 0600 fails.
unsigned modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0xFFFFu;
}

// The local addresses of the sockets listening on the port, from the kernel's tables.
std::set<std::string> listeningAddresses(int port)
{
    std::set<std::string> found;
    char portHex[8];
    // The kernel's tables write a port as four upper-case hex digits, so port 8080 has to be
    // looked for as 1F90.
    snprintf(portHex, sizeof portHex, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            // A row starts like "0: 0100007F:1F90 00000000:0000 0A": the slot, the local and the
            // remote address with their ports, and the state.
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.find(':');
            // State 0A is a listening socket. Connections the server has accepted carry the same
            // local port in another state and must not count.
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex)
                found.insert(local.substr(0, colon));
        }
    }
    return found;
}

} // namespace

TEST(PrinterApp, SubCommandsAddListAndShutDownAndStateSurvivesARestart)
{
    // Outlives the inner block, so that the second server starts on the state the first one left
    // behind.
    mosaictest::TempDir dir;
    {
        apptest::AppServer server(dir.path);
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        const apptest::Result added = server.addPrinter("office");
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        const apptest::Result listed = server.command({"printers", "-u", server.systemUri()});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("office"), std::string::npos) << listed.out;
        // A driver the app does not have is refused.
        const apptest::Result refused = server.command(
            {"add", "-u", server.systemUri(), "-d", "other", "-v", "file://" + dir.path + "/", "-m", "no-such-driver"});
        EXPECT_NE(refused.status, 0) << refused.out;
        // Fatal, because the checks below and the second start need the first server to be gone
        // from the folder.
        ASSERT_TRUE(server.shutdown()) << server.log();
    }
    // Owner-only files and folders.
    EXPECT_EQ(modeOf(dir.file("state/app.state")), 0600u);
    EXPECT_EQ(modeOf(dir.file("state")), 0700u);
    EXPECT_EQ(modeOf(dir.file("spool")), 0700u);
    EXPECT_EQ(modeOf(dir.file("log")), 0600u);
    EXPECT_NE(mosaictest::readFile(dir.file("state/app.state")).find("office"), std::string::npos);

    apptest::AppServer again(dir.path);
    std::string error;
    ASSERT_TRUE(again.start(&error)) << error;
    const apptest::Result listed = again.command({"printers", "-u", again.systemUri()});
    EXPECT_NE(listed.out.find("office"), std::string::npos) << listed.out << again.log();
    EXPECT_TRUE(again.shutdown());
}

TEST(PrinterApp, ListensOnTheLoopbackAddressesOnly)
{
    mosaictest::TempDir dir;
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const std::set<std::string> addresses = listeningAddresses(server.port());
    // With no address found, the loop below would check nothing and the test would pass.
    ASSERT_FALSE(addresses.empty());
    for (const std::string& a : addresses) {
        // 127.0.0.1 and ::1 as the kernel writes them.
        EXPECT_TRUE(a == "0100007F" || a == "00000000000000000000000001000000") << a;
    }
}

TEST(PrinterApp, InstallPutsTheProgramItsManualPageAndItsServiceInPlace)
{
    mosaictest::TempDir dest;
    // DESTDIR goes in front of the prefix, so the files land in the temporary folder while the
    // prefix stays /usr/local.
    const apptest::Result r = mosaictest::runProcess(
        MOSAIC_CMAKE_COMMAND, {MOSAIC_CMAKE_COMMAND, "--install", MOSAIC_BINARY_DIR, "--prefix", "/usr/local"},
        {"DESTDIR=" + dest.path});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(modeOf(dest.path + "/usr/local/bin/mosaic-printer-app") & 0111, 0111u);
    const std::string unit =
        mosaictest::readFile(dest.path + "/usr/local/lib/systemd/system/mosaic-printer-app.service");
    // The unit has to name the final path; the temporary folder must not show up in it.
    EXPECT_NE(unit.find("ExecStart=/usr/local/bin/mosaic-printer-app server"), std::string::npos) << unit;
    EXPECT_NE(unit.find("UMask=0077"), std::string::npos) << unit;
    const std::string page = mosaictest::readFile(dest.path + "/usr/local/share/man/man8/mosaic-printer-app.8");
    // Two empty texts would be equal too, so an empty page is ruled out before the comparison.
    EXPECT_FALSE(page.empty());
    EXPECT_EQ(page, mosaictest::readFile(std::string(MOSAIC_SOURCE_DIR) + "/man/mosaic-printer-app.8"));
}

TEST(PrinterApp, LogMovesAsideAtItsMaximumSizeAndABadSizeIsRefused)
{
    mosaictest::TempDir dir;
    {
        apptest::AppServer server(dir.path);
        std::string error;
        ASSERT_TRUE(server.start(&error, {"log-max-size=2000"})) << error;
        const apptest::Result added = server.addPrinter("office");
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        // The debug log of a start and an added printer is far longer than 2000 bytes; the
        // server looks at the size once a second.
        for (int i = 0; i < 500 && access(dir.file("log.O").c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(server.shutdown());
    }
    EXPECT_FALSE(mosaictest::readFile(dir.file("log.O")).empty());
    // Also catches a log that never moved: the wait above gives up after 500 rounds of 20 ms,
    // about ten seconds, without failing, and modeOf then answers 0xFFFF for the missing file.
    EXPECT_EQ(modeOf(dir.file("log.O")), 0600u);

    // No number at all, a negative one and one with a unit after it: each must keep the server
    // from starting and be named in the error.
    for (const char* bad : {"log-max-size=", "log-max-size=-1", "log-max-size=1k"}) {
        apptest::AppServer server(dir.path);
        std::string error;
        EXPECT_FALSE(server.start(&error, {bad})) << bad;
        EXPECT_NE(error.find("Bad log-max-size"), std::string::npos) << bad << ": " << error;
    }
}
