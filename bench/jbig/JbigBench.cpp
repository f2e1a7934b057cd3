// Band compression against JBIG-KIT in the same profile (one layer, ILEAVE|SMID, LRLTWO,
// no typical prediction, L0 256, MX 0): throughput in pixels per second and the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "jbig/BandCompress.h"
#include "tests/jbig/JbigKit.h"

using namespace jbigtest;

namespace {

// The name becomes part of the benchmark names and is cut out again by RatioReporter, so it must
// not contain a slash.
struct Band {
    std::string name;
    Bitmap bitmap;
};

// The vector is static because the registered benchmarks keep pointers to its elements until they
// run; a list built anew for each call would leave them dangling.
const std::vector<Band>& bands()
{
    static const std::vector<Band> all = {
        {"blank_4960", Bitmap(4960, 256)},
        {"text_4960", textLike(4960, 256, 1)},
        {"photo1bit_4960", halftonedPhoto(4960, 256, 1)},
        {"photo2bit_9920", halftonedPhoto(4960, 256, 2)},
        {"photo4bit_19840", halftonedPhoto(4960, 256, 4)},
    };
    return all;
}

// The size of out is passed as the capacity, so the caller must size it beforehand. It keeps that
// size; only the returned count tells how many bytes were written.
uint32_t ours(const Bitmap& bitmap, std::vector<uint8_t>* out)
{
    return bnd_Compress(bitmap.bits.data(), static_cast<uint32_t>(bitmap.bits.size()), out->data(),
                        static_cast<uint32_t>(out->size()), bitmap.stride());
}

void BM_bnd_Compress(benchmark::State& state, const Band* band)
{
    std::vector<uint8_t> out(band->bitmap.bits.size() * 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(ours(band->bitmap, &out));
    // Items are pixels, which gives the items_per_second counter that RatioReporter collects. A
    // band of 4960 x 256 counts 1269760 per iteration.
    state.SetItemsProcessed(state.iterations() * band->bitmap.width * band->bitmap.height);
    // The timed loop drops the returned size, so one more call outside the timing fetches it.
    state.counters["bytes_out"] = ours(band->bitmap, &out);
}

void BM_JBIGKIT(benchmark::State& state, const Band* band)
{
    std::vector<uint8_t> out;
    out.reserve(band->bitmap.bits.size() * 2);
    for (auto _ : state) {
        kitEncodeInto(band->bitmap, false, 256, &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * band->bitmap.width * band->bitmap.height);
    state.counters["bytes_out"] = static_cast<double>(out.size());
}

// Prints the usual table, then one line per band with both throughputs and their ratio.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on a busy
// machine: the medians of interleaved runs compare like with like.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library also reports mean, median and deviation rows; only the
            // measured runs may enter the medians taken here.
            if (run.run_type != Run::RT_Iteration || !run.aggregate_name.empty())
                continue;
            const std::string name = run.benchmark_name();
            // "BM_JBIGKIT/text_4960" splits into side "BM_JBIGKIT" and band "text_4960". Anything
            // the library appends after a second slash is cut off, so that all runs of a band
            // share one key.
            const auto slash = name.find('/');
            const std::string side = name.substr(0, slash);
            std::string band = name.substr(slash + 1);
            band = band.substr(0, band.find('/'));
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates_[band][side].push_back(rate->second.value);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-18s %16s %16s %8s\n", "band", "ours px/s", "JBIG-KIT px/s", "ratio");
        for (const auto& [band, sides] : rates_) {
            const auto o = sides.find("BM_bnd_Compress");
            const auto k = sides.find("BM_JBIGKIT");
            // A benchmark filter can leave out one side; such a band gets no row.
            if (o == sides.end() || k == sides.end())
                continue;
            const double ourRate = median(o->second);
            const double kitRate = median(k->second);
            // The ratio is our rate over JBIG-KIT's: 4e8 against 1e8 pixels per second prints 4.0,
            // and below 1 JBIG-KIT is faster.
            printf("%-18s %16.4g %16.4g %8.1f\n", band.c_str(), ourRate, kitRate, ourRate / kitRate);
        }
    }

private:
    // Sorts its own copy, so the stored rates keep their order. An even count takes the upper
    // middle value: 1, 2, 3, 4 gives 3. The list must not be empty.
    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    // Per band and side, the rate of every repetition; the table shows their medians.
    std::map<std::string, std::map<std::string, std::vector<double>>> rates_;
};

} // namespace

int main(int argc, char** argv)
{
    // The comparison means something only for identical output.
    for (const Band& band : bands()) {
        std::vector<uint8_t> out(band.bitmap.bits.size() * 2), kit;
        ours(band.bitmap, &out);
        kitEncodeInto(band.bitmap, false, 256, &kit);
        if (!std::equal(kit.begin(), kit.end(), out.begin())) {
            fprintf(stderr, "%s: output differs from JBIG-KIT\n", band.name.c_str());
            return 1;
        }
    }
    for (const Band& band : bands()) {
        // The part before the slash must match the keys Finalize looks up, or the ratio table
        // stays empty.
        benchmark::RegisterBenchmark(("BM_bnd_Compress/" + band.name).c_str(), BM_bnd_Compress, &band)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_JBIGKIT/" + band.name).c_str(), BM_JBIGKIT, &band)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
