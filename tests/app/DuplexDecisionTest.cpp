// Whether a job prints on both sides, decided by both front ends for every paper, media type
// and duplex choice: the CUPS filter from its PPD options, the Printer Application from the
// IPP job. Both must refuse what the duplex unit cannot turn, whichever way the paper is named.
#include "app/JobOptions.h"
#include "filter/CUPSFilter.h"
#include "records/MediaTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// What the duplex unit refuses, as the printer's manual lists it.
const std::set<std::string> kUnturnedPapers = {
    "Statement",  "A5",       "Env10",
    "EnvDL",      "EnvC5",    "EnvC6",
    "EnvMonarch", "Postcard", "DoublePostcardRotated",
    "A6",         "EnvChou3", "A5Rotated",
    "EnvYoh3",    "B6",
};
const std::set<std::string> kUnturnedMedia = {"Labels",   "Bond",     "Cardstock", "Thick",
                                              "Thick160", "Envelope", "Plain90"};

struct Sides {
    const char* ppd; // the PPD's Duplex choice
    pappl_sides_t ipp;
    Duplex wanted;
};
const Sides kSides[] = {
    {"None", PAPPL_SIDES_ONE_SIDED, Duplex::None},
    {"DuplexNoTumble", PAPPL_SIDES_TWO_SIDED_LONG_EDGE, Duplex::LongEdge},
    {"DuplexTumble", PAPPL_SIDES_TWO_SIDED_SHORT_EDGE, Duplex::ShortEdge},
};

Duplex filterDecision(const std::string& jobOptions)
{
    setenv("PPD", (std::string(MOSAIC_TEST_DATA) + "/filter/options.ppd").c_str(), 1);
    std::vector<std::string> args = {"queue", "42", "user", "Title", "1", jobOptions};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    CUPSFilter filter;
    JobSettings settings;
    EXPECT_TRUE(filter.initCUPSFilter(6, argv.data())) << jobOptions;
    EXPECT_TRUE(filter.jobSettings(&settings)) << jobOptions;
    return settings.duplex;
}

Duplex appDecision(const char* sizeName, const char* mediaType, pappl_sides_t sides)
{
    pappl_pr_options_t options;
    memset(&options, 0, sizeof options);
    snprintf(options.media.size_name, sizeof options.media.size_name, "%s", sizeName);
    snprintf(options.media.type, sizeof options.media.type, "%s", mediaType);
    options.sides = sides;
    return jobSettings(nullptr, options).duplex;
}

} // namespace

TEST(DuplexDecision, BothFrontEndsTurnOnlyWhatTheDuplexUnitTakes)
{
    for (const PaperSize& paper : paperSizes())
        for (const MediaType& type : mediaTypes())
            for (const Sides& sides : kSides) {
                const bool turns = !kUnturnedPapers.count(paper.name) && !kUnturnedMedia.count(type.name);
                const Duplex wanted = turns ? sides.wanted : Duplex::None;
                const std::string choice = std::string("MediaType=") + type.name + " Duplex=" + sides.ppd;
                SCOPED_TRACE(std::string(paper.name) + " " + choice);
                EXPECT_EQ(filterDecision(std::string("PageSize=") + paper.name + " " + choice), wanted);
                if (!paper.pwg)
                    continue;
                // A scheduler passes an IPP client's media beside the PPD's choice.
                EXPECT_EQ(filterDecision(std::string("media=") + paper.pwg + " PageSize=" + paper.name + " " + choice),
                          wanted);
                EXPECT_EQ(appDecision(paper.pwg, type.ipp, sides.ipp), wanted);
            }
}

TEST(DuplexDecision, CustomSizesPrintOnOneSide)
{
    for (const Sides& sides : kSides) {
        SCOPED_TRACE(sides.ppd);
        EXPECT_EQ(filterDecision(std::string("PageSize=Custom.100x150mm MediaType=Plain Duplex=") + sides.ppd),
                  Duplex::None);
        EXPECT_EQ(appDecision("custom_100x150mm_100x150mm", "stationery", sides.ipp), Duplex::None);
    }
}

TEST(DuplexDecision, TheA5OfAnIppClientBesideThePpdsChoiceIsNotTurned)
{
    EXPECT_EQ(filterDecision("media=iso_a5_148x210mm PageSize=A5 Duplex=DuplexNoTumble"), Duplex::None);
    EXPECT_EQ(filterDecision("media=iso_a5_148x210mm Duplex=DuplexNoTumble"), Duplex::None);
    EXPECT_EQ(appDecision("iso_a5_148x210mm", "stationery", PAPPL_SIDES_TWO_SIDED_LONG_EDGE), Duplex::None);
}
