// The printer's test page: its web page has the "Print Test Page" button, which (the form a
// browser posts) prints the built-in sample page at the printer's defaults, the shipped ones
// and those an administrator set; and a CUPS command file sent over IPP, as CUPS's "Print
// Self-Test Page" through an IPP Everywhere queue sends it, prints the same page.
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"
#include "tests/samplepage/SamplePageCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kPrinter[] = "office";

// The body of a GET, or of a form POST when `form` is not empty.
std::string webRequest(const apptest::AppServer& server, const std::string& path, const std::string& form = "")
{
    std::string body;
    http_t* http = apptest::connect(server);
    if (!http)
        return body;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, "en");
    bool sent;
    if (form.empty()) {
        sent = httpGet(http, path.c_str()) == 0;
    } else {
        httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
        httpSetLength(http, form.size());
        sent = httpPost(http, path.c_str()) == 0 && httpWrite2(http, form.data(), form.size()) == (ssize_t)form.size();
    }
    http_status_t status = HTTP_STATUS_ERROR;
    while (sent && (status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    char buffer[8192];
    ssize_t n;
    while (status == HTTP_STATUS_OK && (n = httpRead2(http, buffer, sizeof buffer)) > 0)
        body.append(buffer, (size_t)n);
    httpClose(http);
    return body;
}

// The value of the page's first hidden form field of that name.
std::string formValue(const std::string& page, const std::string& name)
{
    const std::string key = "name=\"" + name + "\" value=\"";
    const size_t at = page.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return page.substr(start, page.find('"', start) - start);
}

// Presses the web page's "Print Test Page" button as a browser does; false when the page has
// no such button.
bool pressPrintTestPage(const apptest::AppServer& server)
{
    const std::string path = std::string("/") + kPrinter + "/";
    const std::string page = webRequest(server, path);
    if (page.find("value=\"print-test-page\"") == std::string::npos)
        return false;
    const std::string answer =
        webRequest(server, path, "session=" + formValue(page, "session") + "&action=print-test-page");
    return answer.find("Test page printed.") != std::string::npos;
}

// The stream of the job, checked by the inspector.
drivertest::ReadStream printedStream(const apptest::AppServer& server, int jobId)
{
    const apptest::JobStatus status = apptest::waitForJob(server, kPrinter, jobId);
    EXPECT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << server.log();
    EXPECT_EQ(status.impressions, 1);
    EXPECT_EQ(status.impressionsCompleted, 1);
    const std::vector<std::string> files = apptest::outputFiles(server, kPrinter);
    if (files.empty())
        return {};
    const apptest::CheckedStream checked = apptest::verifiedStream(files.back());
    EXPECT_TRUE(checked.verified) << checked.why;
    return drivertest::readStreamFile(files.back());
}

void expectTestPage(const drivertest::ReadStream& s, bool colour, unsigned depth, unsigned paperCode, bool tonerSave)
{
    EXPECT_EQ(s.layout.job.tonerSave, tonerSave);
    EXPECT_EQ(s.layout.job.colour, colour);
    EXPECT_EQ(s.layout.job.depth, depth);
    ASSERT_EQ(s.layout.pages.size(), 1u);
    EXPECT_EQ(s.layout.pages[0].paperCode, paperCode);
    samplepagetest::expectSamplePage(s.bytes);
}

void setDefaults(const apptest::AppServer& server)
{
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(kPrinter).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "na_letter_8.5x11in");
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
    ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", IPP_QUALITY_HIGH);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "toner-save-default", nullptr, "strong");
    http_t* http = apptest::connect(server);
    ASSERT_NE(http, nullptr);
    ippDelete(cupsDoRequest(http, request, server.printerResource(kPrinter).c_str()));
    EXPECT_EQ(cupsLastError(), IPP_STATUS_OK) << cupsLastErrorString();
    httpClose(http);
}

// A server of the test's own with one printer, whose jobs count from 1.
class TestPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        const apptest::Result added = server.addPrinter(kPrinter);
        ASSERT_EQ(added.status, 0) << added.out << added.err;
    }
    void TearDown() override { EXPECT_EQ(server.ended(), ""); }

    mosaictest::TempDir dir;
    apptest::AppServer server{dir.path};
};

} // namespace

TEST_F(TestPage, WebPageButtonPrintsTheSamplePageAtThePrintersDefaults)
{
    // The shipped defaults: colour, normal quality (2 bits), A4 (paper code 9).
    ASSERT_TRUE(pressPrintTestPage(server)) << server.log();
    expectTestPage(printedStream(server, 1), true, 2, 9, false);
    // The administrator's: black only, high quality (4 bits), Letter (paper code 1), strong
    // toner saving (an option of the printer's own).
    setDefaults(server);
    ASSERT_TRUE(pressPrintTestPage(server)) << server.log();
    expectTestPage(printedStream(server, 2), false, 4, 1, true);

    EXPECT_EQ(server.log().find("does not support a self-test page"), std::string::npos);
}

TEST_F(TestPage, CommandFileOverIppPrintsTheSamplePage)
{
    const std::string command = dir.file("self-test.command");
    drivertest::writeFile(command, "#CUPS-COMMAND\nReportLevels\nPrintSelfTestPage\n");
    std::string error;
    const int id = apptest::printFile(server, kPrinter, command, "application/vnd.cups-command", nullptr, &error);
    ASSERT_GT(id, 0) << error;
    expectTestPage(printedStream(server, id), true, 2, 9, false);
}
