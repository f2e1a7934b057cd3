/*
 * Checks how CUPSFilter turns its arguments, the PPD and the job options into JobSettings. Except
 * for the start-up test, the tests go through Started, which sets the PPD variable, builds the six
 * arguments, calls initCUPSFilter and then jobSettings, and keeps both results. Tests of job
 * options alone name a PPD that does not exist, so that no default from the fixture mixes in. The
 * PPD variable and the signal handling belong to the process and outlast a single test.
 */
#include "filter/CUPSFilter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kPPD = std::string(MOSAIC_TEST_DATA) + "/filter/options.ppd";

// Starts a filter with the standard six arguments and the given job options.
struct Started {
    // A null ppd removes the PPD variable instead of setting it, and the change stays in the
    // environment after the object is gone.
    explicit Started(const char* jobOptions, const char* copies = "1", const char* ppd = kPPD.c_str())
        : args{"queue", "42", "user", "Title", copies, jobOptions}
    {
        if (ppd)
            setenv("PPD", ppd, 1);
        else
            unsetenv("PPD");
        // The pointers lead into the strings held in args, so args must not be changed or moved
        // while argv is in use.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ok = filter.initCUPSFilter(6, argv.data());
        valid = filter.jobSettings(&settings);
    }
    std::vector<std::string> args;
    std::vector<char*> argv;
    CUPSFilter filter;
    JobSettings settings;
    // What initCUPSFilter returned; a refused option value leaves it true and shows in valid
    // instead.
    bool ok = false;
    bool valid = false;
};

} // namespace

TEST(CUPSFilterOptions, PPDDefaultsThenJobOptionsWithoutRegardToCase)
{
    Started plain("");
    ASSERT_TRUE(plain.ok);
    EXPECT_STREQ(plain.filter.stringForOption("PageSize"), "A4");
    EXPECT_STREQ(plain.filter.stringForOption("pagesize"), "A4");
    EXPECT_STREQ(plain.filter.stringForOption("Gradiation"), "Fine"); // the later attribute wins
    ASSERT_TRUE(plain.valid);
    EXPECT_EQ(plain.settings.quality, Quality::Fine);
    EXPECT_EQ(plain.settings.duplex, Duplex::LongEdge);
    EXPECT_EQ(plain.settings.toner, TonerSave::Light);

    // The fixture's defaults are Fine, long edge and light saving, so each of these three values
    // shows a job option replacing a default; lower-case standard still selects Quality::Standard.
    Started none("Duplex=None TonerSave=NoSave gradiation=standard");
    EXPECT_EQ(none.settings.duplex, Duplex::None);
    EXPECT_EQ(none.settings.toner, TonerSave::None);
    EXPECT_EQ(none.settings.quality, Quality::Standard);

    Started lower("duplex=DuplexTumble PAGESIZE=Letter");
    EXPECT_EQ(lower.settings.duplex, Duplex::ShortEdge);
    EXPECT_STREQ(lower.filter.stringForOption("PageSize"), "Letter");
}

TEST(CUPSFilterOptions, UnreadablePPDLeavesOnlyJobOptions)
{
    Started s("Gradiation=Fast", "1", "/nonexistent/queue.ppd");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.filter.stringForOption("PageSize"), nullptr);
    EXPECT_STREQ(s.filter.stringForOption("Gradiation"), "Fast");
}

// A value selects a keyword when it is a beginning of it in the same case: Sav is taken as Save
// (0.5), while Saver is longer than the keyword and save differs in case, so both mean no saving
// (1.0).
TEST(CUPSFilterOptions, TonerSaveKeywordsArePrefixesComparedWithCase)
{
    struct Case {
        const char* value;
        bool on;
        float degree;
    } cases[] = {
        {"Save", true, 0.5f},     {"WeakSave", true, 0.75f}, {"NoSave", false, 1.0f}, {"S", true, 0.5f},
        {"Sav", true, 0.5f},      {"Weak", true, 0.75f},     {"save", false, 1.0f},   {"Saver", false, 1.0f},
        {"NoSaveX", false, 1.0f}, {"N", false, 1.0f},        {"", false, 1.0f},
    };
    for (const Case& c : cases) {
        // Two quotes stand for an empty value, so the last row passes TonerSave='' rather than
        // nothing after the equals sign.
        std::string opt = std::string("TonerSave=") + (*c.value ? c.value : "''");
        Started s(opt.c_str(), "1", "/nonexistent/queue.ppd");
        EXPECT_EQ(s.settings.savesToner(), c.on) << c.value;
        EXPECT_FLOAT_EQ(tonerShare(s.settings.toner), c.degree) << c.value;
    }
}

// A missing or empty value also means black only; the other texts here, k and KX included, turn it
// off.
TEST(CUPSFilterOptions, GrayReproductionIsBlackOnlyForExactlyK)
{
    struct Case {
        const char* options;
        bool blackWithK;
    } cases[] = {
        {"", true},
        {"GrayReproduction=K", true},
        {"GrayReproduction=k", false},
        {"GrayReproduction=KX", false},
        {"GrayReproduction=CMY+K", false},
        {"GrayReproduction=''", true},
    };
    for (const Case& c : cases) {
        Started s(c.options, "1", "/nonexistent/queue.ppd");
        EXPECT_EQ(s.settings.gray == GrayReproduction::BlackOnly, c.blackWithK) << c.options;
    }
}

TEST(CUPSFilterOptions, TitleFromTheArguments)
{
    Started s("");
    EXPECT_EQ(s.settings.title, "Title");
}

// An unknown Gradiation or MediaType refuses the job, while an unknown InputSlot such as Nowhere
// falls back to code 0. Empty values count as not given: Fast and code 0. Plain9 is refused
// because beginning with a known name is not enough.
TEST(CUPSFilterOptions, QualityAndMediaAreCheckedAgainstThePrintersTables)
{
    struct Case {
        const char* options;
        bool valid;
        Quality quality;
        uint8_t mediaType;
        uint8_t inputSlot;
        const char* error; // what the refusal names
    } cases[] = {
        {"", true, Quality::Fast, 0, 0, nullptr},
        {"Gradiation=fine MediaType=thick InputSlot=tray2", true, Quality::Fine, 12, 3, nullptr},
        {"Gradiation=Standard MediaType=Letterhead InputSlot=Nowhere", true, Quality::Standard, 4, 0, nullptr},
        {"Gradiation='' MediaType=''", true, Quality::Fast, 0, 0, nullptr},
        {"Gradiation=Ultra", false, Quality::Fast, 0, 0, "Gradiation=Ultra"},
        {"MediaType=Papyrus", false, Quality::Fast, 0, 0, "MediaType=Papyrus"},
        {"MediaType=Plain9", false, Quality::Fast, 0, 0, "MediaType=Plain9"},
    };
    for (const Case& c : cases) {
        Started s(c.options, "1", "/nonexistent/queue.ppd");
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.valid, c.valid) << c.options;
        if (c.valid) {
            EXPECT_EQ(s.settings.quality, c.quality) << c.options;
            EXPECT_EQ(s.settings.mediaType, c.mediaType) << c.options;
            EXPECT_EQ(s.settings.inputSlot, c.inputSlot) << c.options;
            EXPECT_EQ(s.filter.startupError(), nullptr);
        } else {
            // Must stop the test on null, since the next line builds a std::string from the
            // pointer.
            ASSERT_NE(s.filter.startupError(), nullptr) << c.options;
            EXPECT_NE(std::string(s.filter.startupError()).find(c.error), std::string::npos) << s.filter.startupError();
        }
    }
}

// The tray's code for the page headers: names compared whole and without regard to case,
// anything else (or none) Automatic.
TEST(CUPSFilterOptions, InputSlotNamesGiveTheirTrayCodes)
{
    struct Case {
        const char* options;
        uint8_t code;
    } cases[] = {
        {"InputSlot=Automatic", 0}, {"InputSlot=Manual", 1}, {"InputSlot=Tray1", 2}, {"InputSlot=Tray2", 3},
        {"InputSlot=Tray3", 4},     {"InputSlot=Tray4", 5},  {"InputSlot=tray3", 4}, {"InputSlot=MANUAL", 1},
        {"InputSlot=Tray5", 0},     {"InputSlot=Tray", 0},   {"InputSlot=''", 0},    {"", 0},
    };
    for (const Case& c : cases) {
        Started s(c.options, "1", "/nonexistent/queue.ppd");
        ASSERT_TRUE(s.valid) << c.options;
        EXPECT_EQ(s.settings.inputSlot, c.code) << c.options;
    }
}

// The rows all ask for long-edge duplex, so None means the paper or the media type ruled it out.
// Names beginning with custom are excluded in either case; in the last row A5 would be excluded,
// but media=A4 decides.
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
        EXPECT_EQ(s.settings.duplex, c.duplex ? Duplex::LongEdge : Duplex::None) << c.options;
    }
}

TEST(CUPSFilterStartup, ArgumentCountAndInputFile)
{
    // Set here because Started is not used and an earlier test may have left a path that does not
    // exist.
    setenv("PPD", kPPD.c_str(), 1);
    char* five[] = {(char*)"q", (char*)"1", (char*)"u", (char*)"t", (char*)"1", nullptr};
    CUPSFilter tooFew;
    EXPECT_FALSE(tooFew.initCUPSFilter(5, five));

    std::string file = kPPD; // any readable file
    char* seven[] = {(char*)"q", (char*)"1", (char*)"u", (char*)"t", (char*)"1", (char*)"", file.data(), nullptr};
    CUPSFilter withFile;
    EXPECT_TRUE(withFile.initCUPSFilter(7, seven));
    // Above 0 means the file was opened and standard input is not the source.
    EXPECT_GT(withFile.inputFD(), 0);

    char missing[] = "/nonexistent/job.ras";
    seven[6] = missing;
    CUPSFilter unreadable;
    EXPECT_FALSE(unreadable.initCUPSFilter(7, seven));
    EXPECT_NE(unreadable.startupError(), nullptr);
}

TEST(CUPSFilterSignals, SigtermCancelsTheJobSigpipeIsIgnored)
{
    // Has to come before the signals: with their default action either one would end the test
    // process.
    Started s("");
    raise(SIGPIPE); // ignored: the process lives on, a write to a closed pipe fails instead
    EXPECT_FALSE(s.filter.cancelToken().cancelled());
    raise(SIGTERM);
    EXPECT_TRUE(s.filter.cancelToken().cancelled());
}
