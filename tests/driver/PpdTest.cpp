// The PPD: cupstestppd accepts it without a warning, and every choice produces the page
// header fields and option values that the filter's code tables understand.
#include "records/MediaTable.h"
#include "records/PrinterRecords.h"
#include "tests/driver/DriverSupport.h"

#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

// The PPD API is what CUPS's raster filters themselves use to read a PPD.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

const std::string kPpd = std::string(MOSAIC_SOURCE_DIR) + "/ppd/mosaicPrint.ppd";

struct PpdFile {
    PpdFile() : ppd(ppdOpenFile(kPpd.c_str())) {}
    ~PpdFile()
    {
        if (ppd)
            ppdClose(ppd);
    }
    ppd_file_t* ppd;
};

// The page header CUPS's raster interpreter (the one gstoraster uses) makes for one choice.
cups_page_header2_t headerFor(ppd_file_t* ppd, const char* option, const char* choice)
{
    ppdMarkDefaults(ppd);
    ppdMarkOption(ppd, option, choice);
    cups_page_header2_t h;
    EXPECT_EQ(cupsRasterInterpretPPD(&h, ppd, 0, nullptr, nullptr), 0) << option << "=" << choice;
    return h;
}

std::set<std::string> choices(ppd_file_t* ppd, const char* option)
{
    std::set<std::string> names;
    ppd_option_t* o = ppdFindOption(ppd, option);
    for (int i = 0; o && i < o->num_choices; ++i)
        names.insert(o->choices[i].choice);
    return names;
}

} // namespace

TEST(Ppd, CupstestppdPassesWithoutWarnings)
{
    // cupstestppd looks for the filters under the CUPS server folder; give it a root that has them.
    drivertest::OpenTempDir root;
    const drivertest::Result serverBin = drivertest::run({"cups-config", "--serverbin"});
    ASSERT_EQ(serverBin.status, 0);
    const std::string filterDir = root.path + serverBin.out.substr(0, serverBin.out.find('\n')) + "/filter";
    ASSERT_EQ(drivertest::run({"mkdir", "-p", filterDir}).status, 0);
    ASSERT_EQ(drivertest::run({"install", "-m", "755", MOSAIC_FILTER_BIN, filterDir + "/mosaicPrint"}).status, 0);
    ASSERT_EQ(drivertest::run({"install", "-m", "755", MOSAIC_COMMAND_BIN, filterDir + "/mosaicCommand"}).status, 0);

    const drivertest::Result r = drivertest::run({"cupstestppd", "-R", root.path, kPpd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PASS"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("WARN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
}

TEST(Ppd, EveryPageSizeCarriesAKnownMediaClassAndItsDimensions)
{
    PpdFile f;
    ASSERT_NE(f.ppd, nullptr);
    ppd_option_t* sizes = ppdFindOption(f.ppd, "PageSize");
    ASSERT_NE(sizes, nullptr);
    std::set<unsigned> codes;
    for (int i = 0; i < sizes->num_choices; ++i) {
        const char* name = sizes->choices[i].choice;
        const cups_page_header2_t h = headerFor(f.ppd, "PageSize", name);
        const uint8_t code = paperSizeCode(h.MediaClass);
        EXPECT_NE(code, 255) << name << " sets MediaClass \"" << h.MediaClass << "\"";
        EXPECT_TRUE(codes.insert(code).second) << name << " repeats paper code " << unsigned(code);
        ppd_size_t* size = ppdPageSize(f.ppd, name);
        ASSERT_NE(size, nullptr) << name;
        // The header holds whole points; the interpreter drops the fraction.
        EXPECT_NEAR(h.PageSize[0], size->width, 1) << name;
        EXPECT_NEAR(h.PageSize[1], size->length, 1) << name;
        // The raster covers the whole sheet: the stream has no field for an offset.
        EXPECT_NEAR(h.cupsWidth, size->width * 600 / 72, 1) << name;
        EXPECT_NEAR(h.cupsHeight, size->length * 600 / 72, 1) << name;
    }
    // Every size of the printer's table except the three legal sizes whose dimensions vary by
    // country (MLG, ILG, ALG).
    EXPECT_EQ(codes.size(), 29u);
}

TEST(Ppd, MediaTypesAreTheSixteenPaperWords)
{
    PpdFile f;
    ASSERT_NE(f.ppd, nullptr);
    const std::set<std::string> names = choices(f.ppd, "MediaType");
    EXPECT_EQ(names.size(), 16u);
    std::set<unsigned> codes;
    for (const std::string& name : names) {
        const cups_page_header2_t h = headerFor(f.ppd, "MediaType", name.c_str());
        EXPECT_STREQ(h.MediaType, name.c_str());
        EXPECT_NE(mediaTypeName(mediaTypeCode(h.MediaType)), nullptr) << name;
        EXPECT_TRUE(codes.insert(mediaTypeCode(h.MediaType)).second) << name;
    }
}

TEST(Ppd, ColourModelsGiveTheRasterTheFilterReads)
{
    PpdFile f;
    ASSERT_NE(f.ppd, nullptr);
    const struct {
        const char* choice;
        unsigned space, bitsPerPixel;
    } cases[] = {{"CMYK", CUPS_CSPACE_CMYK, 32}, {"RGB", CUPS_CSPACE_SRGB, 24}, {"Gray", CUPS_CSPACE_K, 8}};
    for (const auto& c : cases) {
        const cups_page_header2_t h = headerFor(f.ppd, "ColorModel", c.choice);
        EXPECT_EQ(h.cupsColorSpace, c.space) << c.choice;
        EXPECT_EQ(h.cupsBitsPerColor, 8u) << c.choice;
        EXPECT_EQ(h.cupsBitsPerPixel, c.bitsPerPixel) << c.choice;
        EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED) << c.choice;
        EXPECT_EQ(h.HWResolution[0], 600u) << c.choice;
        EXPECT_EQ(h.HWResolution[1], 600u) << c.choice;
    }
}

TEST(Ppd, FilterOptionsOfferExactlyTheValuesTheFilterKnows)
{
    PpdFile f;
    ASSERT_NE(f.ppd, nullptr);
    std::set<unsigned> slots;
    for (const std::string& slot : choices(f.ppd, "InputSlot")) {
        const InputSlot* known = findInputSlot(slot.c_str());
        EXPECT_TRUE(known && known->name == slot && slots.insert(known->code).second) << slot;
    }
    EXPECT_EQ(slots.size(), 6u);
    EXPECT_EQ(choices(f.ppd, "Duplex"), (std::set<std::string>{"None", "DuplexNoTumble", "DuplexTumble"}));
    EXPECT_EQ(choices(f.ppd, "Gradiation"), (std::set<std::string>{"Fast", "Standard", "Fine"}));
    EXPECT_EQ(choices(f.ppd, "TonerSave"), (std::set<std::string>{"NoSave", "WeakSave", "Save"}));
    EXPECT_EQ(choices(f.ppd, "GrayReproduction"), (std::set<std::string>{"K", "CMY+K"}));
    EXPECT_EQ(choices(f.ppd, "Resolution"), (std::set<std::string>{"600dpi"}));
    ppd_attr_t* filter = ppdFindAttr(f.ppd, "cupsFilter2", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_NE(std::string(filter->value).find("application/vnd.cups-raster "), std::string::npos);
    EXPECT_NE(std::string(filter->value).find(" mosaicPrint"), std::string::npos);
}
