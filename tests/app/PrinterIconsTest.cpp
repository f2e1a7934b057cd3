// The printer's face as clients see it: the three printer-icons URIs answer with PNGs of
// PAPPL's three sizes, drawn by us (the build's renderings of app/icons/printer.svg, not PAPPL's
// generic printer), showing the four toner colours of a colour laser printer.
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// Four bytes for each pixel, row after row without padding. Width and height of 0 stand for a
// picture that could not be decoded.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// Uses libpng's simplified reading, which reports errors by its return value. Bad data gives an
// empty Pixels, which then fails the size checks of the test.
Pixels decode(const std::string& png)
{
    Pixels p;
    png_image image{};
    // libpng refuses the structure unless the version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return p;
    // Set between the two calls: libpng converts to this format whatever the file holds, and
    // PNG_IMAGE_SIZE is computed from it, 48 x 48 x 4 = 9216 bytes for the smallest icon.
    image.format = PNG_FORMAT_RGBA;
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        // A fresh one, because p already has a buffer that may be partly filled.
        return Pixels{};
    }
    p.width = (int)image.width;
    p.height = (int)image.height;
    return p;
}

// Whether an opaque pixel lies within a small distance of the colour.
bool shows(const Pixels& p, int r, int g, int b)
{
    // Each channel may be off by up to 23, so the cyan of 0, 163, 224 also accepts a green from
    // 140 to 186. Half-transparent edge pixels do not count.
    for (size_t i = 0; i + 3 < p.rgba.size(); i += 4)
        if (p.rgba[i + 3] == 255 && std::abs(p.rgba[i] - r) < 24 && std::abs(p.rgba[i + 1] - g) < 24 &&
            std::abs(p.rgba[i + 2] - b) < 24)
            return true;
    return false;
}

// Binary, so the bytes can be compared with what the server sends; a file that does not open gives
// an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(PrinterIcons, EachSizeIsOurDrawingOfAColourLaserPrinter)
{
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    const std::vector<std::string> attrs = apptest::printerAttributes(suite.server, "office", {"printer-icons"});
    ASSERT_EQ(attrs.size(), 1u);
    std::vector<std::string> uris;
    std::istringstream list(attrs[0].substr(attrs[0].find('=') + 1));
    for (std::string uri; std::getline(list, uri, ',');)
        uris.push_back(uri);
    // Fatal, because the loop uses the index of a URI for kSizes as well.
    ASSERT_EQ(uris.size(), 3u) << attrs[0];

    // In the order the printer lists its icons; the numbers are also part of the names of the
    // build's files.
    const int kSizes[] = {48, 128, 512};
    for (size_t i = 0; i < uris.size(); ++i) {
        const std::string path = uris[i].substr(uris[i].find('/', uris[i].find("//") + 2));
        const std::string png = apptest::httpGetText(suite.server, path);
        const Pixels p = decode(png);
        EXPECT_EQ(p.width, kSizes[i]) << uris[i];
        EXPECT_EQ(p.height, kSizes[i]) << uris[i];
        const std::string ours = readFile(std::string(MOSAIC_ICON_DIR) + "/icon-" + std::to_string(kSizes[i]) + ".png");
        EXPECT_FALSE(ours.empty());
        // Compared inside EXPECT_TRUE so that a mismatch prints the two lengths and not the raw
        // PNG bytes.
        EXPECT_TRUE(png == ours) << uris[i] << " answers " << png.size() << " bytes, not our " << ours.size();
        EXPECT_TRUE(shows(p, 0, 163, 224)) << uris[i] << " shows no cyan toner";
        EXPECT_TRUE(shows(p, 228, 0, 124)) << uris[i] << " shows no magenta toner";
        EXPECT_TRUE(shows(p, 255, 212, 0)) << uris[i] << " shows no yellow toner";
    }
    EXPECT_EQ(suite.server.log().find("Driver does not provide printer icons"), std::string::npos);
    EXPECT_EQ(suite.server.ended(), "");
}
