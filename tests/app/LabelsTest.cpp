// The web page as a person sees it: headless Chromium loads the printer's page of defaults
// and finds the printer's own options under their readable names, and the supplies page
// shows the four toners. A screenshot of each page is kept as a test artefact.
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Runs headless Chromium on the URL: answers the DOM as it renders, and writes a screenshot.
apptest::Result chromium(const std::string& url, const std::string& screenshot, const std::string& profile)
{
    const std::vector<std::string> common = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                             "--no-first-run", "--lang=en-US", "--user-data-dir=" + profile,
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
