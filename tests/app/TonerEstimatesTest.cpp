// The printer's estimated toner levels through the real server: jobs of known coverage lower
// them by the share of the cartridge they took, the levels and their reasons survive a
// restart, and the web page sets the yields and notes a new cartridge.
#include "supplies/TonerLevels.h"
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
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
    mosaictest::Page half = pwgPage("iso_a6_105x148mm", "sgray_8");
    const unsigned width = half.header.cupsWidth, height = half.header.cupsHeight;
    half.fill = [=](unsigned y, unsigned char* line) { memset(line, y < height / 2 ? 0 : 255, width); };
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
        const int id = printFile(
            server, kPrinter, file, "image/pwg-raster",
            [](ipp_t* request) {
                ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a6_105x148mm");
            },
            &error);
        ASSERT_GT(id, 0) << error;
        ASSERT_EQ(waitForJob(server, kPrinter, id).state, IPP_JSTATE_COMPLETED);
        jobs.push_back(id);
        expected.add(job);
        EXPECT_EQ(attribute(server, "marker-levels"), levelsAttribute(expected)) << "after job " << n;
        EXPECT_EQ(tonerLow(server), expected.low(kBlackToner)) << "after job " << n;
    }
    ASSERT_TRUE(expected.low(kBlackToner)) << "four such jobs leave the cartridge low";
    // Each job's row: id, name, pages, then cyan, magenta, yellow and black, each in % of the page.
    const std::string list = httpGetText(server, page);
    for (int id : jobs) {
        const std::string row = "<tr><td>" + std::to_string(id) + "</td><td>half.pwg</td><td>1</td>";
        const size_t at = list.find(row);
        ASSERT_NE(at, std::string::npos) << list;
        double shares[kTonerCount] = {};
        ASSERT_EQ(sscanf(list.c_str() + at + row.size(),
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
