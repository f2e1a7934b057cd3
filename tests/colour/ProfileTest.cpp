// The printer profile: regenerating it gives the committed bytes, it has the structure the filter
// and the printer's workflow expect, and its colour tables agree with each other.
#include "tools/profilegen/PrinterModel.h"
#include "tools/profilegen/ProfileBuilder.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Checks the committed printer profiles in three ways. Both are rebuilt from the linked-in source
// profile and compared byte for byte with the files under resources. The default one then has its
// header and tag table read directly from the bytes, without Little CMS. Last, colours from the
// printer model go through that profile's Lab-to-CMYK and CMYK-to-Lab tables, and the colour
// difference at the end is bounded.
extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;

namespace {

// Reads from the source tree, so the test sees the file as it is now; one that can't be opened
// gives an empty vector, which callers must check for.
std::vector<unsigned char> committedProfile(const char* name = "Printer_Profile.icc")
{
    std::ifstream in(std::string(MOSAIC_SOURCE_DIR) + "/resources/" + name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ICC numbers are big-endian: bytes 00 00 01 02 give 258. The caller makes sure that four bytes
// follow the offset.
uint32_t be32(const std::vector<unsigned char>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(PrinterProfile, RegeneratingGivesTheCommittedBytes)
{
    const struct {
        const char* name;
        profilegen::BlackGeneration black;
    } profiles[] = {{"Printer_Profile.icc", profilegen::BlackGeneration::Replace},
                    {"Printer_Profile_Composite.icc", profilegen::BlackGeneration::Composite}};
    for (const auto& p : profiles) {
        std::vector<unsigned char> committed = committedProfile(p.name);
        ASSERT_FALSE(committed.empty()) << p.name;
        std::vector<unsigned char> generated = profilegen::buildPrinterProfile(
            _binary_Generic_Source_Profile_icc_start, _binary_Generic_Source_Profile_icc_size, p.black);
        // Sizes are compared first, and the bytes as a single truth value, so that a stale profile
        // doesn't dump its whole contents into the log.
        ASSERT_EQ(generated.size(), committed.size()) << p.name;
        EXPECT_TRUE(generated == committed) << "resources/" << p.name << " is stale: run mosaic_profilegen";
    }
}

TEST(PrinterProfile, HeaderAndTagTable)
{
    std::vector<unsigned char> p = committedProfile();
    // The 128-byte header and the 4-byte tag count must be there before be32 reads them.
    ASSERT_GT(p.size(), 132u);
    EXPECT_EQ(be32(p, 0), p.size());
    EXPECT_EQ(be32(p, 8), 0x02000000u);  // version 2.0
    EXPECT_EQ(be32(p, 12), 0x70727472u); // 'prtr'
    EXPECT_EQ(be32(p, 16), 0x434D594Bu); // 'CMYK'
    EXPECT_EQ(be32(p, 20), 0x58595A20u); // 'XYZ '
    EXPECT_EQ(be32(p, 36), 0x61637370u); // 'acsp'
    EXPECT_EQ(be32(p, 64), 0u);          // perceptual

    struct Expected {
        const char* sig;
        const char* type;
    };
    // The order matters: entry i of the file's tag table is compared with entry i here.
    const Expected expected[] = {{"desc", "desc"}, {"cprt", "text"}, {"wtpt", "XYZ "}, {"A2B0", "mft2"},
                                 {"A2B1", "mft2"}, {"A2B2", "mft2"}, {"B2A0", "mft2"}, {"B2A1", "mft2"},
                                 {"B2A2", "mft2"}, {"gamt", "mft2"}, {"dmnd", "desc"}, {"dmdd", "desc"}};
    uint32_t count = be32(p, 128);
    // Fatal, because the loop indexes expected by the file's own count.
    ASSERT_EQ(count, std::size(expected));
    for (uint32_t i = 0; i < count; ++i) {
        // Entries take 12 bytes each: signature, offset, size. The third (i = 2) starts at 156,
        // with its offset at 160 and its size at 164.
        size_t entry = 132 + 12 * i;
        std::string sig(p.begin() + entry, p.begin() + entry + 4);
        uint32_t offset = be32(p, entry + 4), size = be32(p, entry + 8);
        // The sum is made in size_t, since two large 32-bit values could wrap round and pass the
        // check.
        ASSERT_LE(size_t(offset) + size, p.size());
        std::string type(p.begin() + offset, p.begin() + offset + 4);
        EXPECT_EQ(sig, expected[i].sig);
        EXPECT_EQ(type, expected[i].type) << sig;
    }
}

// Colours the printer prints (the model's colours of device values within the ink limit) come
// back from the colorimetric B2A through the A2B where they started.
TEST(PrinterProfile, ColorimetricRoundTripInGamut)
{
    std::vector<unsigned char> p = committedProfile();
    cmsHPROFILE printer = cmsOpenProfileFromMem(p.data(), static_cast<cmsUInt32Number>(p.size()));
    ASSERT_NE(printer, nullptr);
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(printer, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromLab =
        cmsCreateTransform(lab, TYPE_Lab_DBL, printer, TYPE_CMYK_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(toLab, nullptr);
    ASSERT_NE(fromLab, nullptr);

    const profilegen::PrinterModel model;
    std::vector<double> errors;
    for (int c = 0; c <= 100; c += 10)
        for (int m = 0; m <= 100; m += 10)
            for (int y = 0; y <= 100; y += 10)
                for (int k = 0; k <= 100; k += 10) {
                    // The limit is the sum of the four inks in percent: 100+100+80+10 is kept,
                    // 100+100+100+0 is skipped.
                    if (c + m + y + k > 290)
                        continue;
                    // The model takes ink as fractions from 0 to 1, while Little CMS's CMYK
                    // doubles are percentages; back stays in percent between the two transforms.
                    const double device[4] = {c / 100.0, m / 100.0, y / 100.0, k / 100.0};
                    const profilegen::Lab truth = profilegen::xyzToLab(model.forward(device));
                    // Only the Lab colours are compared. Several ink mixes can print the same
                    // colour, so back need not equal device.
                    cmsCIELab first = {truth.L, truth.a, truth.b}, second;
                    double back[4];
                    cmsDoTransform(fromLab, &first, back, 1);
                    cmsDoTransform(toLab, back, &second, 1);
                    errors.push_back(cmsCIE2000DeltaE(&first, &second, 1, 1, 1));
                }
    double sum = 0.0;
    for (double e : errors)
        sum += e;
    // Sorting puts the largest error last and lets the percentile be read by index: of 1000
    // errors, p95 is the one at index 950.
    std::sort(errors.begin(), errors.end());
    double mean = sum / errors.size();
    double p95 = errors[errors.size() * 95 / 100];
    RecordProperty("MeanDeltaE2000", std::to_string(mean));
    RecordProperty("MaxDeltaE2000", std::to_string(errors.back()));
    std::printf("round trip over %zu colours: mean dE2000 %.2f, 95%% %.2f, max %.2f\n", errors.size(), mean, p95,
                errors.back());
    // The mean bounds the tables' overall agreement and the maximum the worst single colour; the
    // 95 % figure is only printed.
    EXPECT_LE(mean, 1.0);
    EXPECT_LE(errors.back(), 4.0);

    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(printer);
}

} // namespace
