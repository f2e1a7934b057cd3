// The printer as IPP clients see it: CUPS's ipptool runs its IPP Everywhere, IPP/2.0 and
// Print-Job conformance files against the real server. Everything must pass except what
// PAPPL 1.3 itself gets wrong, each named below with why.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

namespace {

// Ends in a slash because the name of the test file is appended directly.
const std::string kIpptoolFolder = "/usr/share/cups/ipptool/";

// A failure PAPPL causes: the failing test's name and what every complaint in it begins with.
struct KnownGap {
    // Compared whole with the name ipptool prints, after its padding has been cut off.
    std::string test;
    // Only the beginning of a complaint line, so whatever ipptool adds after it does not matter.
    std::string complaint;
    const char* why;
};

// An entry excuses one kind of complaint in one test. The same complaint in another test, or
// another complaint in this one, still fails.
const std::vector<KnownGap> kGaps = {
    {"PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes", "EXPECTED: overrides-supported",
     "PAPPL 1.3 implements no page overrides, so it has no overrides-supported to report"},
};

// One failed test as read from ipptool's output; complaints stays empty when none of the known
// kinds of line follows it.
struct Failure {
    std::string test;
    std::vector<std::string> complaints;
};

// A text shorter than start compares as different, so it needs no length check of its own.
bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The failed tests of an ipptool -tv run and the EXPECTED/GOT/Duplicate lines under each.
std::vector<Failure> failures(const std::string& output)
{
    std::vector<Failure> found;
    std::istringstream in(output);
    std::string line;
    bool inFailure = false;
    while (std::getline(in, line)) {
        // The last bracket is the one that holds the result; a test's name may contain brackets
        // itself.
        const size_t mark = line.rfind(" [");
        // A result line is indented by exactly four spaces and ends in a bracket, as in "
        // Print-Job        [PASS]". Deeper lines are details of the test above them. The size is
        // checked before line[4] is read.
        const bool result = startsWith(line, "    ") && line.size() > 4 && line[4] != ' ' &&
                            mark != std::string::npos && line.back() == ']';
        if (result) {
            // Any other result, such as [PASS], ends the block of the failure before it, so later
            // details are not added to the wrong test.
            inFailure = line.compare(mark, std::string::npos, " [FAIL]") == 0;
            if (inFailure) {
                std::string name = line.substr(4, mark - 4);
                // Cuts the padding that lines up the results: "    Get-Jobs      [FAIL]" leaves
                // "Get-Jobs".
                name.erase(name.find_last_not_of(' ') + 1);
                found.push_back({name, {}});
            }
            continue;
        }
        const size_t text = line.find_first_not_of(' ');
        // inFailure is set only together with a new entry, so found.back() below always has one to
        // return.
        if (inFailure && text != std::string::npos) {
            const std::string c = line.substr(text);
            if (startsWith(c, "EXPECTED:") || startsWith(c, "GOT:") || startsWith(c, "Duplicate "))
                found.back().complaints.push_back(c);
        }
    }
    return found;
}

// Fails the test for every failure that is not one of PAPPL's, and for a PAPPL gap that
// shows a complaint of another kind.
void expectOnlyPapplGaps(const std::string& file, const std::string& output)
{
    for (const Failure& f : failures(output)) {
        // Stays null when the failed test is not in the list.
        const KnownGap* gap = nullptr;
        for (const KnownGap& g : kGaps)
            if (g.test == f.test)
                gap = &g;
        if (!gap) {
            // Does not end the loop, so one run reports every unexpected failure.
            ADD_FAILURE() << file << ": " << f.test << " failed\n" << output;
            continue;
        }
        // Without a complaint the loop below would check nothing, and a known test could fail for
        // an unknown reason unnoticed.
        EXPECT_FALSE(f.complaints.empty()) << file << ": " << f.test;
        for (const std::string& c : f.complaints)
            EXPECT_TRUE(startsWith(c, gap->complaint))
                << file << ": " << f.test << " failed for another reason than " << gap->why << ": " << c;
    }
}

// All tests here share one server and one printer, started before the first and dropped after the
// last, so jobs printed by one test are still in the printer's past for the next. SetUp and
// TearDown check the server around each test, which ties a crash to the test that caused it.
class IppConformance : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        suite = std::make_unique<apptest::SuiteServer>("conformance");
        pdf = suite->dir.file("document.pdf");
        apptest::makePdf(pdf, 1);
        // A failed start is not reported here but by SetUp, which fails each test with the
        // server's error and skips its body.
        if (suite->started)
            suite->server.waitUntilUp("conformance");
    }
    // Drops the server while the test program is still running normally, not among the static
    // destructors at exit.
    static void TearDownTestSuite() { suite.reset(); }
    void SetUp() override { ASSERT_TRUE(suite->started) << suite->error; }
    void TearDown() override { EXPECT_EQ(suite->server.ended(), ""); }

    // -t prints the test report and -v the attributes and complaints, the form that failures()
    // reads; -f names the document that the test files print.
    static apptest::Result ipptool(const std::string& test)
    {
        return apptest::run(
            {"ipptool", "-tv", "-f", pdf, suite->server.printerUri("conformance"), kIpptoolFolder + test});
    }

    static std::unique_ptr<apptest::SuiteServer> suite;
    static std::string pdf;
};

std::unique_ptr<apptest::SuiteServer> IppConformance::suite;
std::string IppConformance::pdf;

} // namespace

TEST_F(IppConformance, IppEverywhere)
{
    const apptest::Result r = ipptool("ipp-everywhere.test");
    ASSERT_FALSE(r.out.empty()) << r.err;
    // Output without a single result would give no failures and look like success, so at least one
    // pass is required.
    EXPECT_NE(r.out.find("[PASS]"), std::string::npos) << r.out;
    // The exit status is not checked, because a known gap is a failure to ipptool as well.
    expectOnlyPapplGaps("ipp-everywhere.test", r.out);
}

TEST_F(IppConformance, Ipp20)
{
    const apptest::Result r = ipptool("ipp-2.0.test");
    ASSERT_FALSE(r.out.empty()) << r.err;
    EXPECT_NE(r.out.find("[PASS]"), std::string::npos) << r.out;
    expectOnlyPapplGaps("ipp-2.0.test", r.out);
}

TEST_F(IppConformance, PrintJobPassesWholly)
{
    const apptest::Result r = ipptool("print-job.test");
    // No gap is excused for this file, so here the exit status has to be 0 too.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(failures(r.out).empty()) << r.out;
}

TEST_F(IppConformance, PrinterAttributesAreTheDriversOwn)
{
    // Run without -f, since this test file only asks for attributes and prints nothing.
    const apptest::Result r = apptest::run(
        {"ipptool", "-tv", suite->server.printerUri("conformance"), kIpptoolFolder + "get-printer-attributes.test"});
    const std::string& a = r.out;
    // Looks for the text anywhere in the output; the longer texts below also fix the order in
    // which the values are listed.
    auto has = [&](const std::string& text) { return a.find(text) != std::string::npos; };
    EXPECT_TRUE(has("printer-make-and-model (textWithoutLanguage) = Mosaic Color Laser")) << a;
    EXPECT_TRUE(has("pwg-raster-document-type-supported (1setOf keyword) = black_8,cmyk_8,sgray_8,srgb_8")) << a;
    EXPECT_TRUE(has("pwg-raster-document-sheet-back (keyword) = normal")) << a;
    EXPECT_TRUE(has("sides-supported (1setOf keyword) = one-sided,two-sided-long-edge,two-sided-short-edge")) << a;
    EXPECT_TRUE(has("print-quality-supported (1setOf enum) = draft,normal,high")) << a;
    EXPECT_TRUE(has("print-color-mode-supported (1setOf keyword) = auto,color,monochrome")) << a;
    // PDF jobs turn their pages by orientation-requested; "none" turns them to fit.
    EXPECT_TRUE(has("orientation-requested-supported (1setOf enum) = "
                    "portrait,landscape,reverse-landscape,reverse-portrait,none"))
        << a;
    EXPECT_TRUE(has("orientation-requested-default (enum) = portrait")) << a;
    EXPECT_TRUE(has("printer-resolution-supported (resolution) = 600dpi")) << a;
    EXPECT_TRUE(has("media-source-supported (1setOf keyword) = manual,tray-1,tray-2,tray-3,tray-4,auto")) << a;
    EXPECT_TRUE(has("marker-names (1setOf nameWithoutLanguage) = Cyan Toner,Magenta Toner,Yellow Toner,Black Toner"))
        << a;
    // Every size the PPD offers, and custom sizes.
    for (const char* size :
         {"iso_a4_210x297mm", "na_letter_8.5x11in", "iso_a6_105x148mm", "na_ledger_11x17in", "jpn_chou4_90x205mm",
          "om_8k_270x390mm", "custom_min_76.2x127mm", "custom_max_297x431.8mm"})
        EXPECT_TRUE(has(size)) << size;
    for (const char* type : {"stationery", "stationery-letterhead", "labels", "envelope", "stationery-heavyweight-160"})
        EXPECT_TRUE(has(type)) << type;
}

TEST_F(IppConformance, VendorOptionsAreAdvertisedWithLabels)
{
    const std::vector<std::string> attrs =
        apptest::printerAttributes(suite->server, "conformance",
                                   {"toner-save-supported", "toner-save-default", "gray-reproduction-supported",
                                    "gray-reproduction-default", "printer-strings-uri"});
    // Fatal, because the lines below index the answers by the order in which they were asked for.
    ASSERT_EQ(attrs.size(), 5u);
    EXPECT_EQ(attrs[0], "toner-save-supported=none,light,strong");
    EXPECT_EQ(attrs[1], "toner-save-default=none");
    EXPECT_EQ(attrs[2], "gray-reproduction-supported=black-only,four-toners");
    EXPECT_EQ(attrs[3], "gray-reproduction-default=black-only");
    // The labels, as IPP clients fetch them.
    const std::string uri = attrs[4].substr(attrs[4].find('=') + 1);
    const std::string path = uri.substr(uri.find('/', uri.find("//") + 2));
    const std::string strings = apptest::httpGetText(suite->server, path);
    EXPECT_NE(strings.find("\"toner-save\" = \"Toner saving\";"), std::string::npos) << uri << strings;
    EXPECT_NE(strings.find("\"gray-reproduction.four-toners\" = \"All four toners (CMY+K)\";"), std::string::npos)
        << strings;
}
