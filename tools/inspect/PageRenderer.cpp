#include "tools/inspect/PageRenderer.h"

#include "tools/inspect/BandDecoder.h"
#include "tools/inspect/PngWriter.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace inspect {

namespace {

// Toner amount (0 none, 255 full) of pixel x of a packed plane line.
inline unsigned coverage(const unsigned char* line, unsigned x, unsigned depth, unsigned maxValue)
{
    const unsigned bit = x * depth;
    const unsigned value = (line[bit / 8] >> (8 - depth - bit % 8)) & maxValue;
    return value * 255 / maxValue;
}

// Paper width in whole pixels at the printer's 600 dpi, from the page header's micrometres.
unsigned paperPixels(uint32_t micrometres)
{
    return static_cast<unsigned>((static_cast<uint64_t>(micrometres) * 600 + 12700) / 25400);
}

class PageImage {
public:
    PageImage(const PageInfo& page, unsigned depth, bool turn, bool colour, const RenderOptions& options)
        : depth_(depth), maxValue_((1u << depth) - 1), width_(page.planeLineBits / depth), turn_(turn), colour_(colour),
          rgb_(static_cast<size_t>(width_) * 3), gray_(width_)
    {
        // The printer lays pixel 0 of every line at the paper's edge; the plane line runs on
        // past the paper to its 128-bit padding. Turning the sheet over therefore turns it
        // about the paper width, not the plane's.
        turnWidth_ = paperPixels(page.widthMicrometres);
        // A paper width of 0 or wider than the plane (a raster that does not cover the sheet,
        // which the filter never sends) would turn ink out of the image: turn about the plane.
        if (turnWidth_ == 0 || turnWidth_ > width_)
            turnWidth_ = width_;
        // The window, clipped to the page.
        x0_ = 0;
        y0_ = 0;
        outWidth_ = width_;
        outHeight_ = page.lines;
        if (options.regionWidth) {
            x0_ = std::min(options.regionX, width_);
            y0_ = std::min(options.regionY, page.lines);
            outWidth_ = std::min(options.regionWidth, width_ - x0_);
            outHeight_ = std::min(options.regionHeight, page.lines - y0_);
        }
    }

    unsigned width() const { return outWidth_; }
    unsigned height() const { return outHeight_; }

    // Feeds one page line; lines[p] is the packed line of payload slot p, or null when
    // the plane has no ink there.
    bool addLine(const unsigned char* const lines[kPlaneCount], PngWriter* composite, PngWriter* planes)
    {
        const unsigned y = row_++;
        if (y < y0_ || y >= y0_ + outHeight_)
            return true;
        for (unsigned x = 0; x < outWidth_; ++x) {
            const unsigned sx = sourceX(x0_ + x);
            unsigned ink[kPlaneCount];
            for (int p = 0; p < kPlaneCount; ++p)
                ink[p] = lines[p] && sx < width_ ? coverage(lines[p], sx, depth_, maxValue_) : 0;
            const unsigned paper = 255 - ink[kPlaneK];
            unsigned char* px = &rgb_[static_cast<size_t>(x) * 3];
            px[0] = static_cast<unsigned char>((255 - ink[kPlaneC]) * paper / 255);
            px[1] = static_cast<unsigned char>((255 - ink[kPlaneM]) * paper / 255);
            px[2] = static_cast<unsigned char>((255 - ink[kPlaneY]) * paper / 255);
        }
        if (!composite->addRow(rgb_.data()))
            return false;
        if (!planes)
            return true;
        for (int p = 0; p < kPlaneCount; ++p) {
            if (!colour_ && p != kPlaneK)
                continue;
            for (unsigned x = 0; x < outWidth_; ++x) {
                const unsigned sx = sourceX(x0_ + x);
                gray_[x] = static_cast<unsigned char>(
                    255 - (lines[p] && sx < width_ ? coverage(lines[p], sx, depth_, maxValue_) : 0));
            }
            if (!planes[p].addRow(gray_.data()))
                return false;
        }
        return true;
    }

private:
    // Plane pixel shown at image column x; width_ (no ink) for the columns of a turned back
    // side that lie beyond the paper.
    unsigned sourceX(unsigned x) const
    {
        if (!turn_)
            return x;
        return x < turnWidth_ ? turnWidth_ - 1 - x : width_;
    }

    unsigned depth_, maxValue_, width_, turnWidth_;
    unsigned x0_, y0_, outWidth_, outHeight_;
    unsigned row_ = 0;
    bool turn_, colour_;
    std::vector<unsigned char> rgb_, gray_;
};

bool faultAt(Fault* fault, size_t offset, const std::string& what)
{
    fault->offset = offset;
    fault->what = what;
    return false;
}

} // namespace

bool renderPage(const unsigned char* data, const StreamLayout& layout, size_t pageIndex, const std::string& prefix,
                const RenderOptions& options, std::vector<std::string>* written, Fault* fault)
{
    const PageInfo& page = layout.pages.at(pageIndex);
    const unsigned depth = layout.job.depth;
    if (depth == 0)
        return faultAt(fault, layout.job.offset + 32, "unknown halftone depth");
    const bool colour = page.planeCount == 4;
    const bool turn = page.backSide() && !options.asSent;
    PageImage image(page, depth, turn, colour, options);

    const std::string base = prefix + "-page" + std::to_string(pageIndex + 1);
    std::vector<std::string> paths;
    PngWriter composite;
    paths.push_back(base + ".png");
    if (!composite.open(paths.back(), image.width(), image.height(), 3, options.shrink))
        return faultAt(fault, page.offset, composite.error());
    std::unique_ptr<PngWriter[]> planes;
    if (options.planes) {
        planes.reset(new PngWriter[kPlaneCount]);
        for (int p = 0; p < kPlaneCount; ++p) {
            if (!colour && p != kPlaneK)
                continue;
            paths.push_back(base + "-" + planeName(p) + ".png");
            if (!planes[p].open(paths.back(), image.width(), image.height(), 1, options.shrink))
                return faultAt(fault, page.offset, planes[p].error());
        }
    }

    // Lines the page did not send (a cancelled page) print nothing.
    unsigned sentLines = 0;
    for (const BandInfo& band : page.bands)
        sentLines += band.lines;
    const unsigned char* const none[kPlaneCount] = {};
    auto blankLines = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (!image.addLine(none, &composite, planes.get()))
                return false;
        }
        return true;
    };
    bool ok = !turn || blankLines(page.lines - sentLines);

    const unsigned lineBytes = page.planeLineBits / 8;
    std::vector<unsigned char> bitmaps[kPlaneCount];
    const size_t bandCount = page.bands.size();
    for (size_t i = 0; ok && i < bandCount; ++i) {
        const BandInfo& band = page.bands[turn ? bandCount - 1 - i : i];
        for (int p = 0; p < kPlaneCount; ++p) {
            bitmaps[p].clear();
            if (!band.length[p])
                continue;
            std::string problem;
            size_t at = 0;
            if (!decodeBand(data + band.payloadOffset[p], band.length[p], page.planeLineBits, band.lines, &bitmaps[p],
                            &problem, &at))
                return faultAt(fault, band.payloadOffset[p] + at, problem);
        }
        for (unsigned l = 0; ok && l < band.lines; ++l) {
            const unsigned y = turn ? band.lines - 1 - l : l;
            const unsigned char* lines[kPlaneCount];
            for (int p = 0; p < kPlaneCount; ++p)
                lines[p] = bitmaps[p].empty() ? nullptr : &bitmaps[p][static_cast<size_t>(y) * lineBytes];
            ok = image.addLine(lines, &composite, planes.get());
        }
    }
    if (ok && !turn)
        ok = blankLines(page.lines - sentLines);
    if (!ok)
        return faultAt(fault, page.offset,
                       composite.error().empty() ? "writing the page images failed" : composite.error());
    if (!composite.finish())
        return faultAt(fault, page.offset, composite.error());
    for (int p = 0; planes && p < kPlaneCount; ++p) {
        if ((colour || p == kPlaneK) && !planes[p].finish())
            return faultAt(fault, page.offset, planes[p].error());
    }
    written->insert(written->end(), paths.begin(), paths.end());
    return true;
}

} // namespace inspect
