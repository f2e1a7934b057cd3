// mosaic_screenrender <directory>: renders flat tints and overprints through the built-in
// screens (via Halftoner, as the filter does) to PNG files for looking at, and prints for
// every overprint how much its toner overlap varies from millimetre to millimetre (moire).
#include "halftone/Halftoner.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Screens flat colour patches through Halftoner at output depths 1, 2 and 4 to make unevenness
// visible and measurable. For each patch screenPatch unpacks the planar output into coverages per
// pixel, from which main derives an idealised RGB, a lightness and the product of the toners
// present. lowFrequencySpread reduces lightness and overlap to one printed number each, and
// writePng saves close-ups, averaged views and an amplified deviation map. Averaging wraps round
// the patch edges, which adds no seam only while the side is a multiple of every tile.
constexpr int kPatch = 480; // pixels: a common multiple of every tile

// One flat tint: the label for the printed report and the toner amounts, 0 to 255, as they go into
// the chunky input line.
struct Patch {
    const char* label;
    int c, m, y, k;
};

// Coverage 0..1 of each toner per pixel, through the real screening path.
void screenPatch(const Halftoner& h, const Patch& p, std::vector<float> cover[4])
{
    // The tint is flat, so one input line serves all rows; only the row number passed to the
    // halftoner changes.
    std::vector<unsigned char> line(kPatch * 4);
    for (int x = 0; x < kPatch; ++x) {
        line[x * 4] = static_cast<unsigned char>(p.c);
        line[x * 4 + 1] = static_cast<unsigned char>(p.m);
        line[x * 4 + 2] = static_cast<unsigned char>(p.y);
        line[x * 4 + 3] = static_cast<unsigned char>(p.k);
    }
    const int depth = h.outputDepth, maxValue = (1 << depth) - 1;
    std::vector<unsigned char> planes[4];
    unsigned char* out[4];
    for (int i = 0; i < 4; ++i) {
        planes[i].assign(kPatch * depth / 8 + 1, 0);
        out[i] = planes[i].data();
        cover[i].assign(kPatch * kPatch, 0);
    }
    for (int yy = 0; yy < kPatch; ++yy) {
        h.halftoneChunkyScanlineToPlanar(line.data(), kPatch, yy, out, 4);
        for (int i = 0; i < 4; ++i)
            for (int x = 0; x < kPatch; ++x) {
                int bit = x * depth;
                // Pixels are packed from the high bit down, and depths 1, 2 and 4 never straddle a
                // byte. At depth 2, x = 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 =
                // 4, masked with 3.
                int v = (planes[i][bit / 8] >> (8 - depth - bit % 8)) & maxValue;
                cover[i][yy * kPatch + x] = static_cast<float>(v) / maxValue;
            }
    }
}

// rgb must hold w * h * 3 bytes, rows from the top without padding. False means that opening,
// encoding or the final flush in fclose failed.
bool writePng(const std::string& path, int w, int h, const std::vector<unsigned char>& rgb)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, so the cleanup here serves every png
    // call below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, const_cast<unsigned char*>(&rgb[static_cast<size_t>(y) * w * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

// Spread of the 1 mm (24 px) window means of an image, relative to its mean.
double lowFrequencySpread(const std::vector<float>& img)
{
    // 24 pixels at 600 dpi are 1.016 mm.
    const int win = 24;
    double lo = 1e9, hi = -1e9, sum = 0;
    for (int y = 0; y < kPatch; ++y)
        for (int x = 0; x < kPatch; ++x)
            sum += img[y * kPatch + x];
    double mean = sum / (kPatch * kPatch);
    // Windows start every 4 pixels, 120 x 120 of them, so neighbours overlap and a beat is caught
    // whatever its position. The modulo lets windows at the right and bottom edges continue on the
    // opposite side.
    for (int y0 = 0; y0 < kPatch; y0 += 4)
        for (int x0 = 0; x0 < kPatch; x0 += 4) {
            double s = 0;
            for (int y = 0; y < win; ++y)
                for (int x = 0; x < win; ++x)
                    s += img[((y0 + y) % kPatch) * kPatch + (x0 + x) % kPatch];
            s /= win * win;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    // Window means from 0.24 to 0.27 around a mean of 0.25 give 0.12. A blank image returns 0
    // instead of dividing by zero.
    return mean > 0 ? (hi - lo) / mean : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const Patch patches[] = {
        {"C8", 8, 0, 0, 0},        {"C64", 64, 0, 0, 0},       {"C128", 128, 0, 0, 0},    {"C192", 192, 0, 0, 0},
        {"M64", 0, 64, 0, 0},      {"M128", 0, 128, 0, 0},     {"Y128", 0, 0, 128, 0},    {"K8", 0, 0, 0, 8},
        {"K64", 0, 0, 0, 64},      {"K128", 0, 0, 0, 128},     {"K192", 0, 0, 0, 192},    {"CM64", 64, 64, 0, 0},
        {"CM128", 128, 128, 0, 0}, {"CM192", 192, 192, 0, 0},  {"CK128", 128, 0, 0, 128}, {"MK128", 0, 128, 0, 128},
        {"CY128", 128, 0, 128, 0}, {"MY128", 0, 128, 128, 0},  {"KY128", 0, 0, 128, 128}, {"CMY128", 128, 128, 128, 0},
        {"CMK96", 96, 96, 0, 96},  {"CMYK96", 96, 96, 96, 96}, {"CM160", 160, 160, 0, 0}, {"Y32", 0, 0, 32, 0},
    };
    const int count = sizeof patches / sizeof patches[0];
    // Rows round up: 24 patches fill 4 rows, a 25th would open a fifth.
    const int cols = 6, rows = (count + cols - 1) / cols;
    const struct {
        const char* name;
        int32_t depth;
    } sets[] = {{"FastPlainColor", 1}, {"StandardPlainColor", 2}, {"FinePlainColor", 4}};
    for (const auto& set : sets) {
        Halftoner h(set.depth, true);
        // Close-ups: 80 x 80 pixels of each patch at 4x, eight patches to a file; and every patch
        // whole, averaged 4 x 4 (as the eye sees it at 150 dpi), six to a row.
        const int zoom = 4, crop = 80, small = 4, zcols = 4, perZoom = 8;
        // Each cell has a 4 pixel gutter on its right and lower side. The close-up sheet is 1296 x
        // 648, the sheet of whole patches 744 x 496.
        const int zw = zcols * (crop * zoom + 4), zh = (perZoom / zcols) * (crop * zoom + 4);
        const int sw = cols * (kPatch / small + 4), sh = rows * (kPatch / small + 4);
        std::vector<unsigned char> zoomImg(static_cast<size_t>(zw) * zh * 3, 128),
            smallImg(static_cast<size_t>(sw) * sh * 3, 128);
        // Gutters stay black here, since an even patch comes out mid-grey.
        std::vector<unsigned char> enhImg(smallImg.size(), 0);
        for (int n = 0; n < count; ++n) {
            std::vector<float> cover[4];
            screenPatch(h, patches[n], cover);
            std::vector<float> rgb[3];
            // Cyan, magenta and yellow each take light only from red, green and blue in turn,
            // while black takes it from all three. Cyan at 1/3 and black at 2/3 leave red at 2/3 *
            // 1/3 = 0.22.
            for (int ch = 0; ch < 3; ++ch) {
                rgb[ch].resize(kPatch * kPatch);
                for (int i = 0; i < kPatch * kPatch; ++i)
                    rgb[ch][i] = (1 - cover[ch][i]) * (1 - cover[3][i]);
            }
            // Overlap of the toners present, the quantity in which moire shows.
            std::vector<float> overlap(kPatch * kPatch, 1);
            int present = 0;
            const int amounts[4] = {patches[n].c, patches[n].m, patches[n].y, patches[n].k};
            // A toner with amount 0 stays out of the product, which its zero coverage would wipe
            // out.
            for (int t = 0; t < 4; ++t)
                if (amounts[t]) {
                    ++present;
                    for (int i = 0; i < kPatch * kPatch; ++i)
                        overlap[i] *= cover[t][i];
                }
            double tone[4];
            for (int t = 0; t < 4; ++t) {
                double s = 0;
                for (float v : cover[t])
                    s += v;
                tone[t] = s / (kPatch * kPatch);
            }
            const int px = n % cols, py = n / cols;
            std::vector<float> lum(kPatch * kPatch);
            // The weights add up to 1, so bare paper has lightness 1. Yellow alone takes away at
            // most 0.11, so its beats show far better in the overlap figure.
            for (int i = 0; i < kPatch * kPatch; ++i)
                lum[i] = 0.3f * rgb[0][i] + 0.59f * rgb[1][i] + 0.11f * rgb[2][i];
            printf("%-20s %-7s coverage C%.3f M%.3f Y%.3f K%.3f  lightness spread %.3f", set.name, patches[n].label,
                   tone[0], tone[1], tone[2], tone[3], lowFrequencySpread(lum));
            // With a single toner the product is just its own coverage and says nothing about
            // overlap.
            if (present >= 2)
                printf("  overlap spread %.3f", lowFrequencySpread(overlap));
            printf("\n");
            // Lightness averaged over 1 mm, its deviation from the patch mean amplified 10x:
            // low-frequency moire shows as structure, a clean patch stays flat grey.
            const int ew = kPatch / small;
            double lumMean = 0;
            for (float v : lum)
                lumMean += v;
            lumMean /= kPatch * kPatch;
            for (int y = 0; y < ew; ++y)
                for (int x = 0; x < ew; ++x) {
                    double s = 0;
                    // The window runs from -12 to 11 around the sample. Adding kPatch before the
                    // modulo keeps the index from going negative: row 0 with j = -12 reads row
                    // 468.
                    for (int j = -12; j < 12; ++j)
                        for (int i = -12; i < 12; ++i)
                            s += lum[((y * small + j + kPatch) % kPatch) * kPatch + (x * small + i + kPatch) % kPatch];
                    // 576 is 24 * 24. A lightness 0.02 above the mean gives 0.7, stored as 178;
                    // deviations beyond 0.05 either way clip to black or white.
                    double v = 0.5 + 10 * (s / 576 - lumMean);
                    v = std::min(1.0, std::max(0.0, v));
                    for (int ch = 0; ch < 3; ++ch)
                        enhImg[((static_cast<size_t>(py) * (ew + 4) + y) * sw + px * (ew + 4) + x) * 3 + ch] =
                            static_cast<unsigned char>(255 * v);
                }
            // Patch 13 goes to column 1, row 1 of close-up sheet 1, because 13 % 8 = 5.
            const int zx = n % zcols, zy = (n % perZoom) / zcols;
            // Integer division repeats each screen pixel as a 4 x 4 block, so the dots keep hard
            // edges.
            for (int y = 0; y < crop * zoom; ++y)
                for (int x = 0; x < crop * zoom; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        zoomImg[((static_cast<size_t>(zy) * (crop * zoom + 4) + y) * zw + zx * (crop * zoom + 4) + x) *
                                    3 +
                                ch] = static_cast<unsigned char>(255 * rgb[ch][(y / zoom) * kPatch + x / zoom]);
            for (int y = 0; y < kPatch / small; ++y)
                for (int x = 0; x < kPatch / small; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        float s = 0;
                        for (int j = 0; j < small; ++j)
                            for (int i = 0; i < small; ++i)
                                s += rgb[ch][(y * small + j) * kPatch + x * small + i];
                        smallImg[((static_cast<size_t>(py) * (kPatch / small + 4) + y) * sw +
                                  px * (kPatch / small + 4) + x) *
                                     3 +
                                 ch] = static_cast<unsigned char>(255 * s / (small * small));
                    }
            // The second condition writes out a last sheet with fewer than eight patches.
            // Refilling with grey afterwards keeps old patches out of cells that a later sheet
            // leaves empty.
            if (n % perZoom == perZoom - 1 || n == count - 1) {
                std::string zoomPath =
                    std::string(argv[1]) + "/" + set.name + "-zoom" + std::to_string(n / perZoom) + ".png";
                writePng(zoomPath, zw, zh, zoomImg);
                std::fill(zoomImg.begin(), zoomImg.end(), 128);
            }
        }
        // These two sheets collect all patches of a set, so they are written only after the patch
        // loop.
        std::string base = std::string(argv[1]) + "/" + set.name;
        writePng(base + "-150dpi.png", sw, sh, smallImg);
        writePng(base + "-moire.png", sw, sh, enhImg);
    }
    return 0;
}
