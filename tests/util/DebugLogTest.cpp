/*
 * Checks the diagnostic log that a marker file switches on: its line formats, how and when it is
 * opened, and what happens when it can't be. The fixture gives each test its own folder and points
 * the log's paths there, because the paths and gDebugFile are global to the process. A test
 * usually creates the marker, calls DebugStart, logs, calls DebugEnd and then reads the file back.
 * The last test sends a JobLog through CupsMessageSink and compares what reaches the log with what
 * reaches the message stream.
 */
#include "util/CUPSDebug.h"
#include "util/CupsMessageSink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/mosaic-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        marker = dir + "/gdidebug";
        log = dir + "/CUPSDebug.log";
        CPSDebugSetPathsForTesting(marker.c_str(), log.c_str());
        // The handle outlives a single test, so it is cleared here and in TearDown to make each
        // test start with no log open.
        gDebugFile = nullptr;
    }
    void TearDown() override
    {
        // The log is ended while its folder still exists, and the default paths come back so that
        // later tests in the process don't point into a removed folder.
        DebugEnd();
        gDebugFile = nullptr;
        CPSDebugSetPathsForTesting("/tmp/gdidebug", "/tmp/CUPSDebug.log");
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The temporary stream closes at the end of the statement, so the marker is on disk when the
    // call returns.
    void touchMarker() { std::ofstream(marker).put('\n'); }
    std::string readLog()
    {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir, marker, log;
};

} // namespace

TEST_F(DebugLog, OffWithoutTheMarker)
{
    testing::internal::CaptureStderr();
    DebugStart();
    CPSDebugLog("mosaicPrint starting");
    CPSDebugAssert_("Not enough arguments");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gDebugFile, nullptr);
    EXPECT_NE(access(log.c_str(), F_OK), 0);
}

TEST_F(DebugLog, LineFormatsCarryTheTimeStampAndOneNewline)
{
    touchMarker();
    DebugStart();
    CPSDebugLog("mosaicPrint starting");
    CPSDebugLog("ends in newline\n");
    CPSDebugAssert_("Not enough arguments %d", 7);
    DebugEnd();

    // Digits are compared as a class: the time stamp varies, its shape does not.
    auto shape = [](std::string s) {
        // Every digit becomes 9, so a process id of 4711 turns into 9999 and still has to have the
        // right number of digits. The 7 in the assert text changes as well, which is why the
        // expected text ends in 9.
        for (char& c : s)
            if (c >= '0' && c <= '9')
                c = '9';
        return s;
    };
    std::string pid = shape(std::to_string(getpid()));
    // A log line gets its newline even when the text already ends in one, hence the blank line
    // after the second entry. Assert lines have a stamp of their own, with seconds and without the
    // DEBUG prefix.
    std::string expected = "DEBUG:99/99/9999 99:99.9999 (" + pid +
                           ") mosaicPrint starting\n"
                           "DEBUG:99/99/9999 99:99.9999 (" +
                           pid +
                           ") ends in newline\n\n"
                           "99/99/9999 99:99:99(" +
                           pid + ") ASSERT: Not enough arguments 9\n";
    EXPECT_EQ(shape(readLog()), expected);
}

TEST_F(DebugLog, AssertOpensTheLogWhenTheMarkerAppearsLater)
{
    // With no marker yet, this leaves the log closed. DebugStart isn't called again, so the assert
    // has to notice the marker and open the log itself; plain lines after it are then written too.
    DebugStart();
    CPSDebugLog("dropped");
    touchMarker();
    CPSDebugAssert_("first error");
    CPSDebugLog("kept");
    DebugEnd();
    std::string text = readLog();
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("ASSERT: first error\n"), std::string::npos);
    EXPECT_NE(text.find(") kept\n"), std::string::npos);
}

TEST_F(DebugLog, LogFileIsCreatedWorldWritableWhateverTheUmask)
{
    touchMarker();
    // A mask of 077 would cut a mode of 0666 down to 0600, so the file must get its mode
    // regardless of the mask. The mask belongs to the whole process and is put back at once.
    mode_t old = umask(077);
    DebugStart();
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(DebugLog, SymbolicLinkAtTheLogPathIsRefused)
{
    touchMarker();
    std::string target = dir + "/target";
    // Known content and a narrow mode make any effect through the link visible: truncating or
    // appending would change the text, and widening the mode would change 0600.
    std::ofstream(target) << "untouched";
    chmod(target.c_str(), 0600);
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);

    testing::internal::CaptureStderr();
    DebugStart();
    CPSDebugLog("to stderr");
    std::string err = testing::internal::GetCapturedStderr();

    const std::string message = "DEBUG: Unable to open debug log for writing, switching to stderr\n";
    // Guards the comparison below, which cuts exactly 65 characters from the front of the captured
    // output.
    ASSERT_EQ(message.size(), 65u);
    EXPECT_EQ(err.substr(0, 65), message);
    EXPECT_NE(err.find(") to stderr\n"), std::string::npos);
    EXPECT_EQ(gDebugFile, stderr);
    DebugEnd();
    EXPECT_EQ(gDebugFile, stderr); // standard error is never closed

    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "untouched");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A job's log through the CUPS filter's sink: diagnostic lines go to the diagnostic log in its
// own two formats, messages to the stream as CUPS lines. An error with a diagnostic line is
// reported once: its diagnostic line in the log, the message on the stream; later errors
// leave their diagnostic line alone.
TEST_F(DebugLog, TheCupsSinkWritesTheJobsDiagnosticLines)
{
    touchMarker();
    DebugStart();
    const std::string messages = dir + "/stderr";
    const int fd = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    CupsMessageSink sink(fd);
    JobLog job(sink);
    job.log("GDIFilter startPage: page %d", 0);
    job.info("Printing page 1");
    job.error(FaultText("RasterFilter run: page header %u refused", 2u), "The print data is damaged: page %u", 2u);
    // The job has already failed, so this message must not reach the stream, while its diagnostic
    // line is still logged.
    job.error(FaultText("GDIFilter sendBand: band %d could not be compressed", 3), "A later error");
    // Goes to the log alone, and its trailing space is kept.
    job.fault("endPage ");
    DebugEnd();
    close(fd);

    auto withoutStamps = [](const std::string& text) {
        std::string out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // Only a line that starts with DEBUG: is cut after its first ") ", where the process
            // id ends. An assert line is cut just before ASSERT:, and any other line stays whole,
            // so unexpected output shows up in the comparison.
            const size_t debug = line.rfind("DEBUG:", 0) == 0 ? line.find(") ") : std::string::npos;
            const size_t fault = line.find(") ASSERT: ");
            out += debug != std::string::npos   ? "DEBUG: " + line.substr(debug + 2)
                   : fault != std::string::npos ? line.substr(fault + 2)
                                                : line;
            out += "\n";
        }
        return out;
    };
    // Four entries, in call order: the info message is absent here, as it goes only to the stream.
    EXPECT_EQ(withoutStamps(readLog()), "DEBUG: GDIFilter startPage: page 0\n"
                                        "ASSERT: RasterFilter run: page header 2 refused\n"
                                        "ASSERT: GDIFilter sendBand: band 3 could not be compressed\n"
                                        "ASSERT: endPage \n");
    std::ifstream in(messages);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "INFO: Printing page 1\nERROR: The print data is damaged: page 2\n");
    EXPECT_TRUE(job.failed());
}
