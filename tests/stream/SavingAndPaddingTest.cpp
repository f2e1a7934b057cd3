// Toner saving and plane line padding as the printer receives them: whole jobs through the
// filter binary, every band of every plane decoded with the stream inspector, and the toner
// counted in halftone levels. Nothing here reaches into the filter's own classes, so these
// tests hold while those are being reworked.
#include "tests/stream/StreamJobs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

using streamtest::DecodedPage;
using streamtest::decodePage;
using streamtest::JobResult;
using streamtest::runJob;

// The three qualities and the bits per halftone pixel each one prints with.
const struct Gradiation {
    const char* option;
    unsigned depth;
} kGradiations[] = {{"Gradiation=Fast", 1}, {"Gradiation=Standard", 2}, {"Gradiation=Fine", 4}};

// Fills every pixel of [x0, x1) with the given channel values (one for gray, C M Y K).
std::function<void(unsigned, unsigned char*)> fillColumns(unsigned x0, unsigned x1, std::vector<unsigned char> ink)
{
    return [=](unsigned, unsigned char* line) {
        for (unsigned x = x0; x < x1; ++x)
            memcpy(line + (size_t)x * ink.size(), ink.data(), ink.size());
    };
}

// ---- Toner saving ----

constexpr unsigned kSaveWidth = 320, kSaveHeight = 256;

// Pages of one ink from inkFrom to the end of every line; colour pages are horizontal stripes
// of several inks so that every toner carries enough of the page to be counted.
struct SavePage {
    const char* name;
    unsigned channels;
    std::vector<std::vector<unsigned char>> stripes;
    unsigned inkFrom;
    unsigned toners; // how many toners the page is printed with
};

const std::vector<std::vector<unsigned char>> kColourStripes = {
    {0, 160, 200, 0}, // orange: magenta and yellow
    {200, 140, 0, 0}, // blue: cyan and magenta
    {0, 0, 0, 160},   // neutral grey: black
};

const SavePage kSavePages[] = {
    {"gray mid-grey", 1, {{128}}, 0, 1},
    {"gray dark grey in the last quarter", 1, {{200}}, kSaveWidth * 3 / 4, 1},
    {"CMYK mid-grey", 4, {{0, 0, 0, 128}}, 0, 1},
    {"CMYK colours", 4, kColourStripes, 0, 4},
    {"CMYK colours in the last quarter", 4, kColourStripes, kSaveWidth * 3 / 4, 4},
};

struct SaveLevel {
    const char* option;
    bool saving;
};
const SaveLevel kSaveLevels[] = {{"TonerSave=NoSave", false}, {"TonerSave=WeakSave", true}, {"TonerSave=Save", true}};

// Toner per stream slot and quarter of the line, for every page of the job.
using QuarterToner = std::vector<std::vector<uint64_t>>; // [slot][quarter]

std::vector<QuarterToner> tonerOfJob(unsigned channels, const SaveLevel& level, const char* gradiation, unsigned depth)
{
    std::vector<Page> pages;
    for (const SavePage& p : kSavePages)
        if (p.channels == channels)
            pages.push_back({pageHeader(kSaveWidth, kSaveHeight, channels), [p](unsigned y, unsigned char* line) {
                                 const size_t stripe = (size_t)y * p.stripes.size() / kSaveHeight;
                                 fillColumns(p.inkFrom, kSaveWidth, p.stripes[stripe])(y, line);
                             }});
    JobResult r = runJob(pages, std::string(level.option) + " " + gradiation);
    std::vector<QuarterToner> out;
    EXPECT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_TRUE(r.parsed) << r.fault.what << " at " << r.fault.offset;
    EXPECT_EQ(r.layout.job.tonerSave, level.saving) << "the job header tells the printer";
    EXPECT_EQ(r.layout.pages.size(), pages.size());
    if (!r.parsed || r.layout.pages.size() != pages.size())
        return out;
    for (const inspect::PageInfo& info : r.layout.pages) {
        DecodedPage page = decodePage(r.run.out, info, depth);
        QuarterToner t(inspect::kPlaneCount, std::vector<uint64_t>(4));
        for (int slot = 0; slot < inspect::kPlaneCount; ++slot)
            for (unsigned q = 0; q < 4; ++q)
                t[(size_t)slot][q] = page.toner(slot, kSaveWidth * q / 4, kSaveWidth * (q + 1) / 4);
        out.push_back(t);
    }
    return out;
}

TEST(TonerSaving, EveryPlaneAndEveryQuarterOfTheLinePrintsLess)
{
    // The saving scales each channel to 75 % or 50 % before screening. The tone curve bends
    // towards the paper, so the toner falls further than that: measured 0.58 to 0.62 of the
    // unsaved toner for WeakSave and 0.28 to 0.32 for Save, alike at every depth, on every
    // toner and in every quarter of the line. The bands around those leave room for the
    // screens' grain yet do not overlap, and a part of the line the saving skipped stays at 1.
    constexpr double kWeakLow = 0.5, kWeakHigh = 0.7, kSaveLow = 0.22, kSaveHigh = 0.4;
    for (const Gradiation& g : kGradiations) {
        for (unsigned channels : {1u, 4u}) {
            SCOPED_TRACE(std::string(g.option) + (channels == 4 ? " CMYK" : " gray"));
            size_t pageCount = 0;
            for (const SavePage& p : kSavePages)
                pageCount += p.channels == channels;
            std::vector<QuarterToner> toner[3];
            for (int l = 0; l < 3; ++l) {
                toner[l] = tonerOfJob(channels, kSaveLevels[l], g.option, g.depth);
                ASSERT_EQ(toner[l].size(), pageCount) << kSaveLevels[l].option;
            }
            // Most toner a quarter of the page can carry; a toner below 5 % of it is a trace of
            // the colour conversion, too little to measure a ratio on.
            const double quarterMost = (double)(kSaveWidth / 4) * kSaveHeight * ((1u << g.depth) - 1);
            size_t index = 0;
            for (const SavePage& p : kSavePages) {
                if (p.channels != channels)
                    continue;
                SCOPED_TRACE(p.name);
                const size_t i = index++;
                const unsigned firstInked = p.inkFrom * 4 / kSaveWidth;
                unsigned measured = 0;
                for (int slot = 0; slot < inspect::kPlaneCount; ++slot) {
                    SCOPED_TRACE(inspect::planeName(slot));
                    for (unsigned q = 0; q < 4; ++q) {
                        SCOPED_TRACE("quarter " + std::to_string(q));
                        if (q < firstInked) {
                            for (int l = 0; l < 3; ++l)
                                EXPECT_EQ(toner[l][i][(size_t)slot][q], 0u) << "toner on blank paper";
                            continue;
                        }
                        const double full = (double)toner[0][i][(size_t)slot][q];
                        if (full < quarterMost * 0.05)
                            continue;
                        ++measured;
                        const double weak = toner[1][i][(size_t)slot][q] / full;
                        const double save = toner[2][i][(size_t)slot][q] / full;
                        EXPECT_GT(weak, kWeakLow);
                        EXPECT_LT(weak, kWeakHigh);
                        EXPECT_GT(save, kSaveLow);
                        EXPECT_LT(save, kSaveHigh);
                    }
                }
                EXPECT_EQ(measured, p.toners * (4 - firstInked)) << "regions with toner enough to measure";
            }
        }
    }
}

// ---- Plane line padding ----

TEST(PlanePadding, LinesArePaddedTo128BitsWithoutToner)
{
    // Widths at and just past the 128-bit steps of every depth. The upper half of each page is
    // solid, so every plane has toner up to the page edge; the lower half has ink only in the
    // last column, which must land there and nowhere else.
    const unsigned widths[] = {127, 128, 129, 255, 256, 257, 511, 513, 1025};
    constexpr unsigned kHeight = 80, kSolidLines = kHeight / 2;
    for (const Gradiation& g : kGradiations) {
        for (unsigned channels : {1u, 4u}) {
            SCOPED_TRACE(std::string(g.option) + (channels == 4 ? " CMYK" : " gray"));
            const std::vector<unsigned char> ink =
                channels == 4 ? std::vector<unsigned char>{255, 255, 255, 255} : std::vector<unsigned char>{255};
            std::vector<Page> pages;
            for (unsigned width : widths) {
                auto solid = fillColumns(0, width, ink);
                auto lastColumn = fillColumns(width - 1, width, ink);
                pages.push_back({pageHeader(width, kHeight, channels), [=](unsigned y, unsigned char* line) {
                                     (y < kSolidLines ? solid : lastColumn)(y, line);
                                 }});
            }
            JobResult r = runJob(pages, g.option);
            ASSERT_EQ(r.run.status, 0) << r.run.err;
            ASSERT_TRUE(r.parsed) << r.fault.what << " at " << r.fault.offset;
            ASSERT_EQ(r.layout.job.depth, g.depth);
            ASSERT_EQ(r.layout.pages.size(), pages.size());
            for (size_t i = 0; i < pages.size(); ++i) {
                const unsigned width = widths[i];
                SCOPED_TRACE("width " + std::to_string(width));
                const inspect::PageInfo& info = r.layout.pages[i];
                ASSERT_EQ(info.planeLineBits, (g.depth * width + 127) / 128 * 128);
                ASSERT_EQ(info.lines, kHeight);
                ASSERT_TRUE(info.complete());
                DecodedPage page = decodePage(r.run.out, info, g.depth);
                const unsigned pixels = page.pixelsPerLine();
                for (int slot = 0; slot < inspect::kPlaneCount; ++slot)
                    EXPECT_EQ(page.toner(slot, width, pixels), 0u)
                        << inspect::planeName(slot) << ": toner in the padding";
                uint64_t solidToner = 0;
                for (int slot = 0; slot < inspect::kPlaneCount; ++slot)
                    for (unsigned y = 0; y < kSolidLines; ++y)
                        solidToner += page.level(slot, width - 1, y);
                EXPECT_GT(solidToner, 0u) << "the solid half reaches the last column";
                for (unsigned y = kSolidLines; y < kHeight; ++y) {
                    unsigned atMark = 0;
                    for (int slot = 0; slot < inspect::kPlaneCount; ++slot) {
                        atMark += page.level(slot, width - 1, y);
                        for (unsigned x = 0; x + 1 < width; ++x)
                            if (page.level(slot, x, y)) {
                                ADD_FAILURE() << inspect::planeName(slot) << " toner at column " << x << " of line "
                                              << y << ", the mark is at " << width - 1;
                                break;
                            }
                    }
                    EXPECT_GT(atMark, 0u) << "line " << y << " lacks the mark at column " << width - 1;
                }
            }
        }
    }
}

} // namespace
