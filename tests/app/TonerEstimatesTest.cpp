// The printer's estimated toner levels through the real server: jobs of known coverage lower
// them by the share of the cartridge they took, the levels and their reasons survive a
// restart, and the web page sets the yields and notes a new cartridge. The page lists the last
// jobs with their toner and first page, which outlast a restart and go as newer jobs come.
#include "app/JobRecords.h"
#include "supplies/TonerLevels.h"
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace apptest;

namespace {

constexpr char kPrinter[] = "toner";

std::string attribute(const AppServer& server, const std::string& name)
{
    const std::vector<std::string> values = printerAttributes(server, kPrinter, {name});
    return values.empty() ? "" : values[0];
}

std::string levelsAttribute(const TonerLevels& levels)
{
    std::string text = "marker-levels=";
    for (int t = 0; t < kTonerCount; ++t)
        text += (t ? "," : "") + std::to_string(levels.percent((Toner)t));
    return text;
}

bool tonerLow(const AppServer& server)
{
    return attribute(server, "printer-state-reasons").find("toner-low") != std::string::npos;
}

// An A6 page in sgray, black over its top half.
mosaictest::Page halfBlackPage()
{
    mosaictest::Page half = pwgPage("iso_a6_105x148mm", "sgray_8");
    const unsigned width = half.header.cupsWidth, height = half.header.cupsHeight;
    half.fill = [=](unsigned y, unsigned char* line) { memset(line, y < height / 2 ? 0 : 255, width); };
    return half;
}

// Prints the A6 raster file and waits for the job's end: its id once it completed, else 0.
int printA6(const AppServer& server, const std::string& file)
{
    std::string error;
    const int id = printFile(server, kPrinter, file, "image/pwg-raster", onA6, &error);
    EXPECT_GT(id, 0) << error;
    return id > 0 && waitForJob(server, kPrinter, id).state == IPP_JSTATE_COMPLETED ? id : 0;
}

// The preview of the job as the web page serves it, decoded; false when it serves none.
bool preview(const AppServer& server, const std::string& query, const std::string& file, drivertest::Png* png)
{
    const std::string body = httpGetText(server, "/" + std::string(kPrinter) + "/toner/preview" + query);
    std::ofstream(file, std::ios::binary) << body;
    return !body.empty() && drivertest::readPng(file, png);
}

// The jobs whose previews the server keeps ("job-N.png").
std::vector<int> keptPreviews(const AppServer& server)
{
    std::vector<int> jobs;
    DIR* folder = opendir((server.root() + "/state/printer-1-previews").c_str());
    while (const dirent* file = folder ? readdir(folder) : nullptr) {
        int id = 0, end = 0;
        if (sscanf(file->d_name, "job-%d.png%n", &id, &end) == 1 && end && file->d_name[end] == '\0')
            jobs.push_back(id);
    }
    if (folder)
        closedir(folder);
    std::sort(jobs.begin(), jobs.end());
    return jobs;
}

} // namespace

TEST(TonerEstimates, JobsLowerTheLevelsWhichSurviveARestartAndANewCartridgeRefills)
{
    mosaictest::TempDir dir;
    AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_EQ(server.addPrinter(kPrinter).status, 0);
    EXPECT_EQ(attribute(server, "marker-levels"), "marker-levels=100,100,100,100");
    EXPECT_EQ(attribute(server, "marker-names"), "marker-names=Cyan Toner,Magenta Toner,Yellow Toner,Black Toner");

    // A black cartridge of 10 pages at 5 %, so that each job shows.
    const std::string page = "/" + std::string(kPrinter) + "/toner";
    std::string answer = httpSubmitForm(
        server, page,
        {{"cyan-yield", "1500"}, {"magenta-yield", "1500"}, {"yellow-yield", "1500"}, {"black-yield", "10"}});
    EXPECT_NE(answer.find("Changes saved."), std::string::npos) << answer;
    answer = httpSubmitForm(
        server, page,
        {{"cyan-yield", "1500"}, {"magenta-yield", "x"}, {"yellow-yield", "1500"}, {"black-yield", "10"}});
    EXPECT_NE(answer.find("Please give each yield"), std::string::npos) << answer;

    // A6, black over its top half: half the page's area in full black toner.
    const mosaictest::Page half = halfBlackPage();
    const std::string file = dir.file("half.pwg");
    writePwgRaster(file, {half});
    const double paper = half.header.PageSize[0] * 25.4 / 72 * half.header.PageSize[1] * 25.4 / 72;

    TonerLevels expected;
    expected.setYield(kBlackToner, 10);
    TonerUse job;
    job.covered[kBlackToner] = paper / 2;
    job.paperArea = paper;
    job.pages = 1;
    std::vector<int> jobs;
    for (int n = 1; n <= 4; ++n) {
        const int id = printA6(server, file);
        ASSERT_GT(id, 0);
        jobs.push_back(id);
        expected.add(job);
        EXPECT_EQ(attribute(server, "marker-levels"), levelsAttribute(expected)) << "after job " << n;
        EXPECT_EQ(tonerLow(server), expected.low(kBlackToner)) << "after job " << n;
    }
    ASSERT_TRUE(expected.low(kBlackToner)) << "four such jobs leave the cartridge low";
    // Each job's row: id, name, first page, pages, then cyan, magenta, yellow and black, each in
    // % of the page.
    const std::string list = httpGetText(server, page);
    for (int id : jobs) {
        const std::string row = "<tr><td>" + std::to_string(id) + "</td><td>half.pwg</td><td>";
        const std::string pages = "</td><td>1</td>";
        size_t at = list.find(row);
        ASSERT_NE(at, std::string::npos) << list;
        at = list.find(pages, at);
        ASSERT_NE(at, std::string::npos) << list;
        double shares[kTonerCount] = {};
        ASSERT_EQ(sscanf(list.c_str() + at + pages.size(),
                         "<td>%lf&nbsp;%%</td><td>%lf&nbsp;%%</td><td>%lf&nbsp;%%</td><td>%lf&nbsp;%%</td>", &shares[0],
                         &shares[1], &shares[2], &shares[3]),
                  4)
            << list.substr(at, 200);
        EXPECT_NEAR(shares[kBlackToner], 50, 1) << "black covers half the page";
        EXPECT_EQ(shares[kCyanToner] + shares[kMagentaToner] + shares[kYellowToner], 0) << "a gray page";
    }

    ASSERT_TRUE(server.shutdown());
    ASSERT_TRUE(server.start(&error)) << error;
    server.waitUntilUp(kPrinter);
    EXPECT_EQ(attribute(server, "marker-levels"), levelsAttribute(expected)) << "after the restart";
    EXPECT_TRUE(tonerLow(server)) << "after the restart";

    answer = httpSubmitForm(server, page,
                            {{"cyan-yield", "1500"},
                             {"magenta-yield", "1500"},
                             {"yellow-yield", "1500"},
                             {"black-yield", "10"},
                             {"new-cartridge", "black"}});
    EXPECT_NE(answer.find("New cartridge noted."), std::string::npos) << answer;
    EXPECT_EQ(attribute(server, "marker-levels"), "marker-levels=100,100,100,100");
    EXPECT_FALSE(tonerLow(server));
}

TEST(TonerEstimates, TheLastJobsKeepTheirFirstPageUntilNewerJobsPushThemOut)
{
    mosaictest::TempDir dir;
    AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_EQ(server.addPrinter(kPrinter).status, 0);
    const std::string page = "/" + std::string(kPrinter) + "/toner";

    // A PDF, through Ghostscript: black in a square at the top left corner of page 1 of 1.
    const std::string pdf = dir.file("corner.pdf");
    ASSERT_TRUE(makeCornerMarkPdf(pdf, CornerPage::Portrait));
    const int pdfJob = printFile(server, kPrinter, pdf, "application/pdf", nullptr, &error);
    ASSERT_GT(pdfJob, 0) << error;
    ASSERT_EQ(waitForJob(server, kPrinter, pdfJob).state, IPP_JSTATE_COMPLETED);
    drivertest::Png png;
    ASSERT_TRUE(preview(server, "?job=" + std::to_string(pdfJob), dir.file("pdf.png"), &png));
    // A4 shrunk by 16 to 439 lines (the shrink a multiple of 8 that brings 7016 lines under 600);
    // the square is a quarter of the width.
    EXPECT_EQ(png.height, 439u);
    EXPECT_GT(png.darkness(png.width / 20, png.width / 20, png.width / 10, png.width / 10), 0.9) << "the square";
    EXPECT_LT(png.darkness(png.width / 2, 0, png.width / 2, png.height), 0.001) << "nothing else";
    const std::string list = httpGetText(server, page);
    const std::string row = "<tr><td>" + std::to_string(pdfJob) + "</td><td>corner.pdf</td><td><a href=\"" + page +
                            "/preview?job=" + std::to_string(pdfJob) + "\"><img";
    EXPECT_NE(list.find(row), std::string::npos) << list;

    // Raster pages, black over the top half.
    const std::string file = dir.file("half.pwg");
    writePwgRaster(file, {halfBlackPage()});
    std::vector<int> jobs = {pdfJob};
    for (size_t n = 0; n < JobRecords::kKept; ++n) {
        const int id = printA6(server, file);
        ASSERT_GT(id, 0);
        jobs.push_back(id);
    }
    ASSERT_TRUE(preview(server, "?job=" + std::to_string(jobs.back()), dir.file("half.png"), &png));
    EXPECT_GT(png.darkness(0, png.height / 8, png.width, png.height / 4), 0.95) << "the top half";
    EXPECT_LT(png.darkness(0, png.height * 5 / 8, png.width, png.height / 4), 0.001) << "the bottom half";

    // The PDF's job, the oldest, made way for the tenth after it; the others keep theirs.
    const std::vector<int> kept(jobs.begin() + 1, jobs.end());
    EXPECT_FALSE(preview(server, "?job=" + std::to_string(pdfJob), dir.file("gone.png"), &png));
    EXPECT_EQ(keptPreviews(server), kept);
    EXPECT_EQ(httpGetText(server, page).find("<td>corner.pdf</td>"), std::string::npos);

    // Nothing but a kept job's number names a preview.
    for (const char* query : {"", "?job=", "?job=abc", "?job=0", "?job=-2", "?job=99999", "?job=2x",
                              "?job=../printer-1.jobs", "?job=4294967298"})
        EXPECT_FALSE(preview(server, query, dir.file("bad.png"), &png)) << query;

    // The previews are the server's own: they show what its users printed.
    struct stat folder;
    ASSERT_EQ(stat((server.root() + "/state/printer-1-previews").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // A restart keeps them, as PAPPL keeps the jobs, and removes the previews no job's record
    // names (the server ended between drawing and listing) and those left half drawn.
    ASSERT_TRUE(server.shutdown());
    const std::string previews = server.root() + "/state/printer-1-previews/";
    for (const char* stray : {"job-99.png", "job-98.png.part-page1.png", "notes.txt"})
        std::ofstream(previews + stray) << "x";
    ASSERT_TRUE(server.start(&error)) << error;
    server.waitUntilUp(kPrinter);
    const std::string after = httpGetText(server, page);
    for (int id : kept)
        EXPECT_NE(after.find("<tr><td>" + std::to_string(id) + "</td><td>half.pwg</td>"), std::string::npos) << after;
    EXPECT_TRUE(preview(server, "?job=" + std::to_string(kept.front()), dir.file("after.png"), &png));
    EXPECT_EQ(keptPreviews(server), kept);
    struct stat left;
    EXPECT_NE(stat((previews + "job-98.png.part-page1.png").c_str(), &left), 0);
    EXPECT_EQ(stat((previews + "notes.txt").c_str(), &left), 0) << "not the server's";
}
