// Screening a full A4 page at 600 dpi (4960 x 7016 pixels), chunky CMYK, line by line into
// four planes, as the planar stage does. Goal: at most 1 ns per pixel and plane.
// Also loading a page's four screens, which the planar stage does at every page start.
#include "halftone/BuiltinScreens.h"
#include "halftone/HalftoneScreen.h"
#include "halftone/Halftoner.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 4960, kHeight = 7016, kDistinctLines = 64;

void screenPage(benchmark::State& state, int32_t depth)
{
    Halftoner h(depth, true);
    // Sweeps and ripples so every channel visits many levels and screen cells.
    std::vector<unsigned char> input(static_cast<size_t>(kDistinctLines) * kWidth * 4);
    for (int y = 0; y < kDistinctLines; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 4; ++c)
                input[(static_cast<size_t>(y) * kWidth + x) * 4 + c] =
                    static_cast<unsigned char>((x * (c + 1) / 19 + y * 5 + c * 60 + (x * y >> 9)) & 0xFF);
    const int bytesPerLine = (kWidth * h.outputDepth + 7) / 8;
    std::vector<unsigned char> planes(static_cast<size_t>(bytesPerLine) * 4);
    unsigned char* out[4] = {&planes[0], &planes[bytesPerLine], &planes[2 * bytesPerLine], &planes[3 * bytesPerLine]};
    for (auto _ : state) {
        for (int line = 0; line < kHeight; ++line) {
            const unsigned char* in = &input[static_cast<size_t>(line % kDistinctLines) * kWidth * 4];
            if (!h.halftoneChunkyScanlineToPlanar(in, kWidth, line, out, 4))
                state.SkipWithError("halftoning failed");
        }
        benchmark::DoNotOptimize(planes.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(kWidth) * kHeight * 4;
    state.counters["ns_per_pixel_plane"] =
        benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One plane of a line at 1 bit through one threshold screen, as the planar stage calls it:
// step 4 for a chunky CMYK line (the last plane, whose last sample ends the buffer), step 1
// for a gray one. Cycles through the screen's rows so every tile row is visited.
void screenOnePlane(benchmark::State& state, int step)
{
    constexpr int kLineWidth = 4958;
    const BuiltinScreenFile* file = findBuiltinScreen("KARVELM1_Mac.bin");
    if (!file) {
        state.SkipWithError("no built-in screen");
        return;
    }
    HalftoneScreen screen(file->bytes, file->size);
    std::vector<unsigned char> input(static_cast<size_t>(kLineWidth) * step);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<unsigned char>((i * 7 / 5 + (i >> 6) * 13) & 0xFF);
    const unsigned char* in = step == 4 ? &input[3] : &input[0];
    std::vector<unsigned char> out((kLineWidth + 7) / 8);
    int line = 0;
    for (auto _ : state) {
        if (!screen.processScanline(in, kLineWidth, step, line++, out.data(), 1))
            state.SkipWithError("screening failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel_plane"] =
        benchmark::Counter(static_cast<double>(kLineWidth) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScreenLine1bit_Step4(benchmark::State& state)
{
    screenOnePlane(state, 4);
}
void BM_ScreenLine1bit_Step1(benchmark::State& state)
{
    screenOnePlane(state, 1);
}

void BM_ScreenA4Page_Fast1bit(benchmark::State& state)
{
    screenPage(state, 1);
}
void BM_ScreenA4Page_Standard2bit(benchmark::State& state)
{
    screenPage(state, 2);
}
void BM_ScreenA4Page_Fine4bit(benchmark::State& state)
{
    screenPage(state, 4);
}

// One page's screen set, built and released as the planar stage does per page.
void loadScreenSet(benchmark::State& state, int32_t depth)
{
    for (auto _ : state) {
        Halftoner h(depth, true);
        for (const HalftoneScreen* s : h.screens)
            if (!s)
                state.SkipWithError("screen missing");
        benchmark::DoNotOptimize(h.screens);
    }
}

void BM_LoadScreenSet_Fast1bit(benchmark::State& state)
{
    loadScreenSet(state, 1);
}
void BM_LoadScreenSet_Standard2bit(benchmark::State& state)
{
    loadScreenSet(state, 2);
}
void BM_LoadScreenSet_Fine4bit(benchmark::State& state)
{
    loadScreenSet(state, 4);
}

BENCHMARK(BM_LoadScreenSet_Fast1bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadScreenSet_Standard2bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadScreenSet_Fine4bit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScreenLine1bit_Step4);
BENCHMARK(BM_ScreenLine1bit_Step1);
BENCHMARK(BM_ScreenA4Page_Fast1bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenA4Page_Standard2bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenA4Page_Fine4bit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
