/*
 * Checks CUPSFilter through its fields and the global signal flags, after initCUPSFilter and run.
 * ProbeFilter opens the inherited fields to the tests, and Started sets the PPD variable, passes
 * six arguments and makes both calls in that order. Tests of job options alone name a PPD that
 * does not exist, which keeps the fixture's defaults out. The PPD variable, gSigTerm and gSigPipe
 * are shared by the whole process, so what one test leaves in them can reach the next.
 */
#include "filter/CUPSFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kPPD = std::string(MOSAIC_TEST_DATA) + "/frame/options.ppd";

class ProbeFilter : public CUPSFilter {
public:
    bool isDuplex() const { return duplex; }
    bool isNoTumble() const { return duplexNoTumble; }
    bool tonerSave() const { return doTonerSave; }
    // The share of toner kept: 0.75 for WeakSave, 0.5 for Save, 1.0 without saving.
    float degree() const { return tonerSaveDegree; }
    bool blackWithK() const { return isBlackWithK; }
    int copyCount() const { return copies; }
    const char* title() const { return jobName; }
    int source() const { return sourceFD; }
};

// Starts a filter with the standard six arguments and the given job options.
struct Started {
    explicit Started(const char* jobOptions, const char* copies = "1", const char* ppd = kPPD.c_str())
        : args{"queue", "42", "user", "Title", copies, jobOptions}
    {
        if (ppd)
            setenv("PPD", ppd, 1);
        else
            unsetenv("PPD");
        // argv borrows the characters of args, so args must stay unchanged while the filter may
        // read argv.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ok = filter.initCUPSFilter(6, argv.data());
        // Runs whatever initCUPSFilter returned; ok keeps that result for the test.
        filter.run();
    }
    std::vector<std::string> args;
    std::vector<char*> argv;
    ProbeFilter filter;
    bool ok = false;
};

} // namespace

TEST(CUPSFilterOptions, PPDDefaultsThenJobOptionsWithoutRegardToCase)
{
    Started plain("");
    ASSERT_TRUE(plain.ok);
    EXPECT_STREQ(plain.filter.stringForOption("PageSize"), "A4");
    EXPECT_STREQ(plain.filter.stringForOption("pagesize"), "A4");
    EXPECT_STREQ(plain.filter.stringForOption("Gradiation"), "Fine"); // the later attribute wins
    EXPECT_TRUE(plain.filter.isDuplex());
    EXPECT_TRUE(plain.filter.isNoTumble());
    EXPECT_TRUE(plain.filter.tonerSave());
    EXPECT_FLOAT_EQ(plain.filter.degree(), 0.75f);

    // The fixture's default sets both duplex flags; None clears both, whereas DuplexTumble below
    // leaves duplex on and clears only duplexNoTumble.
    Started none("Duplex=None TonerSave=NoSave");
    EXPECT_FALSE(none.filter.isDuplex());
    EXPECT_FALSE(none.filter.isNoTumble());
    EXPECT_FALSE(none.filter.tonerSave());

    Started lower("duplex=DuplexTumble PAGESIZE=Letter");
    EXPECT_TRUE(lower.filter.isDuplex());
    EXPECT_FALSE(lower.filter.isNoTumble());
    EXPECT_STREQ(lower.filter.stringForOption("PageSize"), "Letter");
}

TEST(CUPSFilterOptions, UnreadablePPDLeavesOnlyJobOptions)
{
    Started s("Gradiation=Fast", "1", "/nonexistent/queue.ppd");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.filter.stringForOption("PageSize"), nullptr);
    EXPECT_STREQ(s.filter.stringForOption("Gradiation"), "Fast");
}

// Matching asks whether the value is a beginning of Save, WeakSave or NoSave, case included. S and
// Sav give 0.5 and Weak gives 0.75; N falls on NoSave, and Saver, save and an empty value select
// no saving either, so these give 1.0.
TEST(CUPSFilterOptions, TonerSaveKeywordsArePrefixesComparedWithCase)
{
    struct Case {
        const char* value;
        bool on;
        float degree;
    } cases[] = {
        {"Save", true, 0.5f},      {"WeakSave", true, 0.75f}, {"NoSave", false, 1.0f}, {"S", true, 0.5f},
        {"Sav", true, 0.5f},       {"Weak", true, 0.75f},     {"save", false, 1.0f},   {"Saver", false, 1.0f},
        {"NoSaveX", false, 1.0f},  {"N", false, 1.0f},        {"", false, 1.0f},
    };
    for (const Case& c : cases) {
        std::string opt = std::string("TonerSave=") + (*c.value ? c.value : "''");
        Started s(opt.c_str(), "1", "/nonexistent/queue.ppd");
        EXPECT_EQ(s.filter.tonerSave(), c.on) << c.value;
        EXPECT_FLOAT_EQ(s.filter.degree(), c.degree) << c.value;
    }
}

TEST(CUPSFilterOptions, GrayReproductionIsBlackOnlyForExactlyK)
{
    struct Case {
        const char* options;
        bool blackWithK;
    } cases[] = {
        {"", true}, {"GrayReproduction=K", true}, {"GrayReproduction=k", false},
        {"GrayReproduction=KX", false}, {"GrayReproduction=CMY+K", false}, {"GrayReproduction=''", true},
    };
    for (const Case& c : cases) {
        Started s(c.options, "1", "/nonexistent/queue.ppd");
        EXPECT_EQ(s.filter.blackWithK(), c.blackWithK) << c.options;
    }
}

// The count is the leading number of the argument, so 12abc gives 12; 0 and abc give no usable
// count and become 1.
TEST(CUPSFilterOptions, CopiesAndTitle)
{
    struct Case {
        const char* arg;
        int copies;
    } cases[] = {{"3", 3}, {"0", 1}, {"abc", 1}, {"12abc", 12}};
    for (const Case& c : cases) {
        Started s("", c.arg);
        EXPECT_EQ(s.filter.copyCount(), c.copies) << c.arg;
        EXPECT_STREQ(s.filter.title(), "Title");
    }
}

TEST(CUPSFilterOptions, DuplexExcludedForSmallMediaAndHeavyPapers)
{
    struct Case {
        const char* options;
        bool duplex;
    } cases[] = {
        {"Duplex=DuplexNoTumble media=EnvC5", false},
        {"Duplex=DuplexNoTumble media=CustomWidthHeight", false},
        {"Duplex=DuplexNoTumble media=customx", false},
        {"Duplex=DuplexNoTumble PageSize=A4 MediaType=Labels", false},
        {"Duplex=DuplexNoTumble PageSize=a5", false},
        {"Duplex=DuplexNoTumble media=A4 MediaType=Plain", true},
        {"Duplex=DuplexNoTumble PageSize=A5 media=A4", true}, // media wins over PageSize
    };
    for (const Case& c : cases) {
        Started s(c.options, "1", "/nonexistent/queue.ppd");
        EXPECT_EQ(s.filter.isDuplex(), c.duplex) << c.options;
        // Ruling out duplex clears duplex alone: duplexNoTumble still holds the option's value, so
        // by itself it does not mean two-sided printing.
        EXPECT_TRUE(s.filter.isNoTumble()) << c.options;
    }
}

TEST(CUPSFilterOptions, TypedAccessors)
{
    // The quotes keep the blank inside n3's value instead of ending the option there.
    Started s("a=Yes b=TRUE c=1 d=on n1=12abc n2=abc n3=' -3'", "1", "/nonexistent/queue.ppd");
    // Yes and true count as true in either case; 1 and on do not.
    EXPECT_TRUE(s.filter.boolForOption("a"));
    EXPECT_TRUE(s.filter.boolForOption("B"));
    EXPECT_FALSE(s.filter.boolForOption("c"));
    EXPECT_FALSE(s.filter.boolForOption("d"));
    EXPECT_FALSE(s.filter.boolForOption("absent"));
    // A leading number is read and the rest dropped; no number or no option gives 0.
    EXPECT_EQ(s.filter.intForOption("n1"), 12);
    EXPECT_EQ(s.filter.intForOption("n2"), 0);
    EXPECT_EQ(s.filter.intForOption("n3"), -3);
    EXPECT_EQ(s.filter.intForOption("absent"), 0);
    EXPECT_EQ(s.filter.stringForPPDAttr("PageSize"), nullptr);
    EXPECT_FALSE(s.filter.boolForPPDAttr("Duplex"));
}

TEST(CUPSFilterStartup, ArgumentCountAndInputFile)
{
    // An earlier test may have left PPD naming a file that does not exist.
    setenv("PPD", kPPD.c_str(), 1);
    char* five[] = {(char*)"q", (char*)"1", (char*)"u", (char*)"t", (char*)"1", nullptr};
    ProbeFilter tooFew;
    EXPECT_FALSE(tooFew.initCUPSFilter(5, five));

    std::string file = kPPD; // any readable file
    char* seven[] = {(char*)"q", (char*)"1", (char*)"u", (char*)"t", (char*)"1", (char*)"", file.data(), nullptr};
    ProbeFilter withFile;
    EXPECT_TRUE(withFile.initCUPSFilter(7, seven));
    EXPECT_GT(withFile.source(), 0);

    char missing[] = "/nonexistent/job.ras";
    seven[6] = missing;
    ProbeFilter unreadable;
    EXPECT_FALSE(unreadable.initCUPSFilter(7, seven));
    EXPECT_NE(unreadable.startupError(), nullptr);
}

TEST(CUPSFilterSignals, OnlySigtermCancels)
{
    Started s("");
    // Earlier signals in the same process could have left the flags set.
    gSigTerm = 0;
    gSigPipe = 0;
    raise(SIGPIPE); // the handler is installed: the process lives on
    EXPECT_EQ(gSigPipe, 1);
    EXPECT_FALSE(s.filter.cancelled());
    raise(SIGTERM);
    EXPECT_TRUE(s.filter.cancelled());
    // A second call gives the same answer: asking does not reset the flag.
    EXPECT_TRUE(s.filter.cancelled());
    // Cleared so that later tests in this process do not find the job already cancelled.
    gSigTerm = 0;
    gSigPipe = 0;
}
