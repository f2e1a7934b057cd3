/*
 * Shrinks a page's halftoned planes to a small RGB picture while they stream past. startPage()
 * fixes the geometry and clears the sums, band() adds toner levels to one row of boxes, and
 * finishRow() turns that row into pixels. draw() closes the last row and writes the PNG, but only
 * after pagePrinted(1). The sums and line count carry over from band to band, so bands must come
 * in order from the top of the page.
 */
#include "app/JobPreview.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

constexpr unsigned JobPreview::kPixels;

void JobPreview::startPage(int32_t planeDepth, int32_t planeLineBytes, int32_t planeCount, uint32_t pageWidth,
                           uint32_t pageLines)
{
    depth = planeDepth;
    lineBytes = planeLineBytes;
    planes = planeCount;
    width = pageWidth;
    lines = pageLines;
    const uint32_t longer = std::max(width, lines);
    // Rounds up to a multiple of 8 pixels, so a box spans whole bytes of a plane line. On a page
    // of 4960 x 7016, 7016 gives 12 and then 16, which makes 310 boxes across and 439 rows.
    shrink = std::max(8u, ((longer + kPixels - 1) / kPixels + 7) / 8 * 8);
    boxBytes = shrink * (unsigned)depth / 8;
    outWidth = (width + shrink - 1) / shrink;
    const unsigned maxLevel = (1u << depth) - 1;
    // Adds up the dots of each possible byte once, so band() needs one lookup per byte: at depth
    // 2, 0xE4 holds levels 3, 2, 1 and 0, sum 6. The depth must divide 8.
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned sum = 0;
        for (int shift = 8 - depth; shift >= 0; shift -= depth)
            sum += (byte >> shift) & maxLevel;
        levelSum[byte] = (uint8_t)sum;
    }
    sums.assign((size_t)outWidth * 4, 0);
    image.clear();
    image.reserve((size_t)outWidth * 3 * ((lines + shrink - 1) / shrink));
    rowLines = 0;
}

void JobPreview::band(const PlaneBand& band)
{
    // A gray page's one plane is black.
    static const int kColourToners[4] = {0, 1, 2, 3};
    static const int kGrayToners[1] = {3};
    const int* toners = planes == 4 ? kColourToners : kGrayToners;
    for (int32_t line = 0; line < band.lines; ++line) {
        for (int32_t p = 0; p < planes; ++p) {
            if (band.blank[p] || !band.bytes[p])
                continue;
            const uint8_t* bytes = band.bytes[p] + (size_t)line * (size_t)lineBytes;
            uint32_t* sum = &sums[(size_t)toners[p]];
            unsigned at = 0;
            for (unsigned box = 0; box < outWidth; ++box, sum += 4) {
                const unsigned end = std::min(at + boxBytes, (unsigned)lineBytes);
                for (; at < end; ++at)
                    *sum += levelSum[bytes[at]];
            }
        }
        // Lines of blank planes add no toner but still count, or the rows below would move up.
        if (++rowLines == shrink)
            finishRow();
    }
}

void JobPreview::finishRow()
{
    if (rowLines == 0)
        return;
    const unsigned maxLevel = (1u << depth) - 1;
    for (unsigned box = 0; box < outWidth; ++box) {
        // The padding past the paper carries no toner: a box at the edge counts its paper only.
        const unsigned pixels = std::min(shrink, width - box * shrink) * rowLines;
        double ink[4];
        for (int t = 0; t < 4; ++t)
            ink[t] = std::min(1.0, sums[(size_t)box * 4 + t] / (double)(pixels * maxLevel));
        // Black darkens all three channels, the others one each: half cyan without black gives red
        // 128 and leaves green and blue at 255.
        const double paper = 1 - ink[3];
        for (int t = 0; t < 3; ++t)
            image.push_back((uint8_t)(255 * (1 - ink[t]) * paper + 0.5));
    }
    std::fill(sums.begin(), sums.end(), 0);
    rowLines = 0;
}

void JobPreview::pagePrinted(unsigned page)
{
    if (page == 1)
        firstPageGone = true;
}

bool JobPreview::draw(const std::string& path, std::string* error)
{
    if (!firstPageGone) {
        *error = "its first page did not print whole";
        return false;
    }
    // The last row may hold fewer lines than a box (8 of 16 at 7016 lines), so band() has not
    // closed it.
    finishRow();
    // Lines the page did not send (none, unless cut short) are paper.
    const size_t rowBytes = (size_t)outWidth * 3;
    image.resize(rowBytes * ((lines + shrink - 1) / shrink), 255);
    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = outWidth;
    png.height = (png_uint_32)(image.size() / rowBytes);
    png.format = PNG_FORMAT_RGB;
    // Written under a name of its own and then renamed, so that nobody reads half a picture.
    const std::string part = path + ".part";
    if (!png_image_write_to_file(&png, part.c_str(), 0, image.data(), 0, nullptr) ||
        rename(part.c_str(), path.c_str()) != 0) {
        *error = "the preview could not be written: " + std::string(png.message[0] ? png.message : path.c_str());
        remove(part.c_str());
        return false;
    }
    return true;
}
