// The web page as a person sees it: headless Chromium loads the printer's page of defaults
// and finds the printer's own options under their readable names, in English and, for a
// browser set to German, in German, the supplies page shows the four toners, and the Toner page
// shows the levels and the last job's first page. A screenshot of each page is kept as a test
// artefact.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// Runs headless Chromium, set to the language given, on the URL: answers the DOM as it renders,
// and writes a screenshot.
apptest::Result chromium(const std::string& url, const std::string& screenshot, const std::string& profile,
                         const std::string& language = "en-US")
{
    // --accept-lang sets the Accept-Language header headless Chromium sends; --lang alone does not.
    const std::vector<std::string> common = {"chromium",
                                             "--headless",
                                             "--no-sandbox",
                                             "--disable-gpu",
                                             "--no-first-run",
                                             "--lang=" + language,
                                             "--accept-lang=" + language,
                                             "--user-data-dir=" + profile,
                                             "--window-size=1280,1600"};
    std::vector<std::string> shot = common;
    shot.push_back("--screenshot=" + screenshot);
    shot.push_back(url);
    apptest::run(shot);
    std::vector<std::string> dom = common;
    dom.push_back("--dump-dom");
    dom.push_back(url);
    return apptest::run(dom);
}

std::string artefactFolder()
{
    const std::string folder = std::string(MOSAIC_BINARY_DIR) + "/test-artefacts";
    mkdir(folder.c_str(), 0755);
    return folder;
}

bool haveChromium()
{
    return apptest::run({"sh", "-c", "command -v chromium"}).status == 0;
}

} // namespace

TEST(WebPage, PrinterDefaultsListTheVendorOptionsWithTheirLabels)
{
    if (!haveChromium())
        GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh installs it)";
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    const std::string url = "http://127.0.0.1:" + std::to_string(suite.server.port()) + "/office/printing";
    const std::string shot = artefactFolder() + "/app-printer-defaults.png";
    const apptest::Result page = chromium(url, shot, suite.dir.file("chromium"));
    ASSERT_EQ(page.status, 0) << page.err;
    const std::string& dom = page.out;
    EXPECT_NE(dom.find("<th>Toner saving:</th>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<option value=\"light\">Light (75 % toner)</option>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<option value=\"strong\">Strong (50 % toner)</option>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<th>Gray reproduction:</th>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">Black toner only</option>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">All four toners (CMY+K)</option>"), std::string::npos) << dom;
    struct stat st;
    EXPECT_EQ(stat(shot.c_str(), &st), 0) << shot;
    EXPECT_GT(st.st_size, 1000);
    EXPECT_EQ(suite.server.ended(), "");
}

TEST(WebPage, GermanBrowserSeesThePrintersOwnLabelsInGerman)
{
    if (!haveChromium())
        GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh installs it)";
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    const std::string base = "http://127.0.0.1:" + std::to_string(suite.server.port()) + "/office/";
    const std::string shot = artefactFolder() + "/app-printer-defaults-de.png";
    const apptest::Result page = chromium(base + "printing", shot, suite.dir.file("chromium"), "de");
    ASSERT_EQ(page.status, 0) << page.err;
    const std::string& dom = page.out;
    // PAPPL's own words, so the page is the German one, then ours.
    EXPECT_NE(dom.find("<th>Druckqualität:</th>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<th>Tonersparmodus:</th>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<option value=\"none\" selected=\"\">Aus (volle Tonermenge)</option>"), std::string::npos)
        << dom;
    EXPECT_NE(dom.find("<option value=\"strong\">Stark (50 % Toner)</option>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<th>Grauwiedergabe:</th>"), std::string::npos) << dom;
    EXPECT_NE(dom.find(">Alle vier Toner (CMY+K)</option>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("mosaicPrint-Druckeranwendung"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("Toner saving"), std::string::npos) << dom;
    struct stat st;
    EXPECT_EQ(stat(shot.c_str(), &st), 0) << shot;
    EXPECT_GT(st.st_size, 1000);

    // The media types the printer names itself, where the trays' media are chosen.
    const apptest::Result media =
        chromium(base + "media", artefactFolder() + "/app-printer-media-de.png", suite.dir.file("chromium"), "de");
    ASSERT_EQ(media.status, 0) << media.err;
    for (const char* type : {">Normal- oder Recyclingpapier</option>", ">Recyclingpapier</option>",
                             ">Farbiges Papier</option>", ">Dickes Papier (160 g/m²)</option>"})
        EXPECT_NE(media.out.find(type), std::string::npos) << type << "\n" << media.out;
    EXPECT_EQ(suite.server.ended(), "");
}

TEST(WebPage, SuppliesPageShowsTheFourToners)
{
    if (!haveChromium())
        GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh installs it)";
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    const std::string url = "http://127.0.0.1:" + std::to_string(suite.server.port()) + "/office/supplies";
    const apptest::Result page =
        chromium(url, artefactFolder() + "/app-printer-supplies.png", suite.dir.file("chromium"));
    ASSERT_EQ(page.status, 0) << page.err;
    for (const char* toner : {"Cyan Toner", "Magenta Toner", "Yellow Toner", "Black Toner"})
        EXPECT_NE(page.out.find(toner), std::string::npos) << toner << "\n" << page.out;
    EXPECT_EQ(suite.server.ended(), "");
}

TEST(WebPage, TonerPageShowsTheLevelsAndTheLastJobsFirstPageInGerman)
{
    if (!haveChromium())
        GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh installs it)";
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    apptest::AppServer& server = suite.server;
    // A small magenta cartridge, so that one page shows in its level.
    const std::string answer = apptest::httpSubmitForm(
        server, "/office/toner",
        {{"cyan-yield", "1500"}, {"magenta-yield", "100"}, {"yellow-yield", "1500"}, {"black-yield", "2000"}});
    ASSERT_NE(answer.find("Changes saved."), std::string::npos) << answer;

    // A6, full magenta over the top half.
    mosaictest::Page page = apptest::pwgPage("iso_a6_105x148mm", "cmyk_8");
    const unsigned width = page.header.cupsWidth, height = page.header.cupsHeight;
    page.fill = [=](unsigned y, unsigned char* line) {
        memset(line, 0, width * 4);
        for (unsigned x = 0; y < height / 2 && x < width; ++x)
            line[x * 4 + 1] = 255;
    };
    const std::string file = suite.dir.file("magenta.pwg");
    apptest::writePwgRaster(file, {page});
    std::string error;
    const int job = apptest::printFile(server, "office", file, "image/pwg-raster", apptest::onA6, &error);
    ASSERT_GT(job, 0) << error;
    ASSERT_EQ(apptest::waitForJob(server, "office", job).state, IPP_JSTATE_COMPLETED);

    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/office/toner";
    const std::string shot = artefactFolder() + "/app-printer-toner-de.png";
    const apptest::Result shown = chromium(url, shot, suite.dir.file("chromium"), "de");
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string& dom = shown.out;
    // Half an A6 page of a cartridge of 100 A4 pages at 5 %: 2.5 % of it, and the others full.
    EXPECT_NE(dom.find("<tr><th>Magenta-Toner</th><td><meter min=\"0\" max=\"100\" low=\"11\" value=\"98\"></meter>"),
              std::string::npos)
        << dom;
    for (const char* full : {"Cyan-Toner", "Gelber Toner", "Schwarzer Toner"})
        EXPECT_NE(dom.find(std::string("<tr><th>") + full +
                           "</th><td><meter min=\"0\" max=\"100\" low=\"11\" "
                           "value=\"100\"></meter>"),
                  std::string::npos)
            << full << "\n"
            << dom;
    for (const char* label :
         {"Geschätzter Füllstand", "Neue Kartusche", "Tonerverbrauch der letzten Aufträge", "Erste Seite"})
        EXPECT_NE(dom.find(label), std::string::npos) << label << "\n" << dom;
    EXPECT_NE(dom.find("<img class=\"preview\" src=\"/office/toner/preview?job=" + std::to_string(job) + "\""),
              std::string::npos)
        << dom;

    // The browser drew the preview: somewhere on the page is a block of the magenta the page's
    // top half took, a colour nothing else on the page has.
    drivertest::Png screen;
    ASSERT_TRUE(drivertest::readPng(shot, &screen)) << shot;
    ASSERT_EQ(screen.channels, 3u);
    auto magenta = [&](unsigned x0, unsigned y0) {
        for (unsigned y = y0; y < y0 + 20; ++y)
            for (unsigned x = x0; x < x0 + 20; ++x) {
                const unsigned char* px = &screen.pixels[((size_t)y * screen.width + x) * 3];
                if (px[0] < 200 || px[1] > 80 || px[2] < 200)
                    return false;
            }
        return true;
    };
    bool seen = false;
    for (unsigned y = 0; !seen && y + 20 <= screen.height; y += 4)
        for (unsigned x = 0; !seen && x + 20 <= screen.width; x += 4)
            seen = magenta(x, y);
    EXPECT_TRUE(seen) << "no magenta block in " << shot;
    EXPECT_EQ(server.ended(), "");
}
