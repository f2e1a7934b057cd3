// The colour stage on a full A4 page at 600 dpi (4960 x 7016 CMYK pixels), line by line from the
// input line into the line buffer as the page loop runs it, side by side with a plain
// cmsDoTransform over the same lines with a transform built the same way. Two pages: mostly white
// (text-like black strokes, a few colour marks) and photo-like (smooth gradients with grain, every
// pixel different). The same pages in sRGB (each CMYK pixel's C, M, Y as inverted R, G, B, with as
// many distinct colours) go through the stage as the pipeline takes them: converted from the input
// line into the line.
#include "colour/ColourStage.h"
#include "tests/support/DiscardedMessages.h"

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <vector>

extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_icc_size;

namespace {

constexpr unsigned kWidth = 4960;
constexpr unsigned kHeight = 7016;
constexpr unsigned kDistinctLines = 256; // the page cycles through these

// The colour stage with the pipeline's line buffer: the page width rounded up to an even
// number of pixels.
class Stage {
public:
    Stage() : buffer(size_t(kWidth + 1) / 2 * 2 * 4, 0)
    {
        mosaictest::DiscardedMessages quiet;
        JobLog log(quiet);
        colour.open(log);
    }
    // One line as the pipeline takes it: converted from where it was read into the line buffer.
    void line(const unsigned char* source) { colour.convert(PixelFormat::Cmyk, source, buffer.data(), kWidth); }
    unsigned char first() const { return buffer[0]; }

private:
    ColourStage colour;
    std::vector<unsigned char> buffer;
};

std::vector<unsigned char> makePage(bool photo)
{
    std::vector<unsigned char> lines(size_t(kDistinctLines) * kWidth * 4, 0);
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 27) - 16;
    };
    for (unsigned y = 0; y < kDistinctLines; ++y) {
        unsigned char* p = &lines[size_t(y) * kWidth * 4];
        for (unsigned x = 0; x < kWidth; ++x, p += 4) {
            if (photo) {
                auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
                p[0] = clamp(int(x * 255 / kWidth) + noise());
                p[1] = clamp(int(y * 255 / kDistinctLines) + noise());
                p[2] = clamp(int((x + y * 19) % 256) + noise());
                p[3] = clamp(int((x / 40 + y) % 96) + noise());
            } else if ((x / 3 + y) % 23 == 0 && (y % 32) < 20) {
                p[3] = 255; // text strokes
            } else if (x > 4000 && x < 4300 && y % 64 < 8) {
                p[0] = 200; // a coloured rule
                p[1] = 40;
            }
        }
    }
    return lines;
}

void BM_ColourStage(benchmark::State& state)
{
    static const std::vector<unsigned char> pages[2] = {makePage(false), makePage(true)};
    const std::vector<unsigned char>& page = pages[state.range(0)];
    Stage stage;
    for (auto _ : state) {
        for (unsigned y = 0; y < kHeight; ++y)
            stage.line(&page[size_t(y % kDistinctLines) * kWidth * 4]);
        benchmark::DoNotOptimize(stage.first());
    }
    state.SetLabel(state.range(0) ? "photo page" : "mostly white page");
}

// The page in sRGB: R, G, B = 255 - C, M, Y, plus the black as a darkening, so that it has about
// as many distinct colours as the CMYK page.
std::vector<unsigned char> rgbPage(const std::vector<unsigned char>& cmyk)
{
    std::vector<unsigned char> rgb(cmyk.size() / 4 * 3);
    for (size_t i = 0, j = 0; i < cmyk.size(); i += 4, j += 3)
        for (int c = 0; c < 3; ++c)
            rgb[j + c] = static_cast<unsigned char>((255 - cmyk[i + c]) * (255 - cmyk[i + 3]) / 255);
    return rgb;
}

void BM_ColourStageRgb(benchmark::State& state)
{
    static const std::vector<unsigned char> pages[2] = {rgbPage(makePage(false)), rgbPage(makePage(true))};
    const std::vector<unsigned char>& page = pages[state.range(0)];
    ColourStage colour;
    mosaictest::DiscardedMessages quiet;
    JobLog log(quiet);
    colour.open(log);
    colour.prepare(PixelFormat::Rgb);
    std::vector<unsigned char> line(size_t(kWidth + 1) / 2 * 2 * 4, 0);
    for (auto _ : state) {
        for (unsigned y = 0; y < kHeight; ++y)
            colour.convert(PixelFormat::Rgb, &page[size_t(y % kDistinctLines) * kWidth * 3], line.data(), kWidth);
        benchmark::DoNotOptimize(line[0]);
    }
    state.SetLabel(state.range(0) ? "photo page, sRGB" : "mostly white page, sRGB");
}

void BM_PlainLcms(benchmark::State& state)
{
    static const std::vector<unsigned char> pages[2] = {makePage(false), makePage(true)};
    const std::vector<unsigned char>& page = pages[state.range(0)];
    cmsHPROFILE in = cmsOpenProfileFromMem(_binary_Generic_Source_Profile_icc_start,
                                           static_cast<cmsUInt32Number>(_binary_Generic_Source_Profile_icc_size));
    cmsHPROFILE out = cmsOpenProfileFromMem(_binary_Printer_Profile_icc_start,
                                            static_cast<cmsUInt32Number>(_binary_Printer_Profile_icc_size));
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    std::vector<unsigned char> line(kWidth * 4);
    for (auto _ : state) {
        for (unsigned y = 0; y < kHeight; ++y) {
            std::memcpy(line.data(), &page[size_t(y % kDistinctLines) * kWidth * 4], kWidth * 4);
            cmsDoTransform(t, line.data(), line.data(), kWidth);
        }
        benchmark::DoNotOptimize(line[0]);
    }
    state.SetLabel(state.range(0) ? "photo page" : "mostly white page");
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}

BENCHMARK(BM_ColourStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColourStageRgb)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainLcms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
