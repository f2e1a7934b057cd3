// The colour stage of RasterFilter: the transform from the generic CMYK source space to the
// printer's CMYK, built once per job from the two built-in profiles, and the in-place line
// adjustments that follow it (toner saving, gray reproduction, mirroring of back sides).
#include "filter/RasterFilter.h"

#include "util/CUPSDebug.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// Every transform that is built or deleted anywhere makes all kept lines stale.
std::atomic<unsigned> gTransformGeneration{1};
} // namespace

void RasterFilter::initLCMS(const unsigned char* sourceProfile, unsigned long sourceLength,
                            const unsigned char* printerProfile, unsigned long printerLength)
{
    // A second call must not leak the first job's handles.
    closeCMS();
    gTransformGeneration.fetch_add(1, std::memory_order_acq_rel);

    inputProfile = cmsOpenProfileFromMem(sourceProfile, static_cast<cmsUInt32Number>(sourceLength));
    if (!inputProfile)
        CPSDebugLog("Input profile faild!");
    outputProfile = cmsOpenProfileFromMem(printerProfile, static_cast<cmsUInt32Number>(printerLength));
    if (!outputProfile)
        CPSDebugLog("Output profile faild!");

    if ((inputProfile && cmsGetColorSpace(inputProfile) != cmsSigCmykData) ||
        (outputProfile && cmsGetColorSpace(outputProfile) != cmsSigCmykData))
        CPSDebugLog("Input profile is not operating in proper color space");

    if (!inputProfile || !outputProfile) {
        CPSDebugLog("Can't transform by using the profiles");
        return;
    }
    colorTransform = cmsCreateProofingTransform(inputProfile, TYPE_CMYK_8, outputProfile, TYPE_CMYK_8,
                                                proofingProfile, INTENT_PERCEPTUAL, INTENT_PERCEPTUAL, 0);
    if (!colorTransform)
        CPSDebugLog("Can't transform by using the profiles");
}

namespace {

// Runs of paper white at least this long are skipped; shorter gaps inside inked areas cost
// less to convert than a separate transform call would.
constexpr unsigned kMinWhiteRun = 16;

bool isWhite(const unsigned char* pixel)
{
    uint32_t v;
    std::memcpy(&v, pixel, 4);
    return v == 0;
}

// Converts one line in place.
void convertLine(cmsHTRANSFORM colorTransform, unsigned char* line, unsigned pixelCount)
{
    // Paper white, (0,0,0,0), converts to itself (no toner on white), so runs of it are left
    // alone and only the inked stretches between them go through the transform. Pages are
    // mostly white; the result is the same bytes. The premise is checked on the transform in
    // use (one pixel, a fraction of a line's cost), so another profile cannot make it wrong.
    unsigned char white[4] = {0, 0, 0, 0};
    cmsDoTransform(colorTransform, white, white, 1);
    if (!isWhite(white)) {
        cmsDoTransform(colorTransform, line, line, pixelCount);
        return;
    }
    unsigned start = 0; // first pixel not yet converted or skipped
    unsigned i = 0;
    while (i < pixelCount) {
        if (!isWhite(line + i * 4u)) {
            ++i;
            continue;
        }
        unsigned end = i + 1;
        while (end < pixelCount && isWhite(line + end * 4u))
            ++end;
        if (end - i >= kMinWhiteRun) {
            if (i > start)
                cmsDoTransform(colorTransform, line + start * 4u, line + start * 4u, i - start);
            start = end;
        }
        i = end;
    }
    if (pixelCount > start)
        cmsDoTransform(colorTransform, line + start * 4u, line + start * 4u, pixelCount - start);
}

// The last line converted on this thread, input and output. Rendered images scaled up to
// the device resolution repeat whole lines (a third of the lines of a photograph placed on
// A4 at 600 dpi); a repeated line is copied instead of converted again. A kept line is only
// reused with the transform that made it (see gTransformGeneration).
struct LineMemo {
    const void* owner = nullptr;
    cmsHTRANSFORM transform = nullptr;
    unsigned generation = 0;
    size_t bytes = 0;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
};
thread_local LineMemo tLineMemo;

} // namespace

void RasterFilter::transformImage(unsigned char* line, unsigned pixelCount)
{
    if (!colorTransform || pixelCount == 0)
        return;
    LineMemo& memo = tLineMemo;
    const size_t bytes = (size_t)pixelCount * 4u;
    const unsigned generation = gTransformGeneration.load(std::memory_order_acquire);
    if (memo.bytes == bytes && memo.owner == this && memo.transform == colorTransform &&
        memo.generation == generation && std::memcmp(memo.in.data(), line, bytes) == 0) {
        std::memcpy(line, memo.out.data(), bytes);
        return;
    }
    // Grown once per job (or page width), not per line.
    if (memo.in.size() < bytes) {
        memo.in.resize(bytes);
        memo.out.resize(bytes);
    }
    std::memcpy(memo.in.data(), line, bytes);
    convertLine(colorTransform, line, pixelCount);
    std::memcpy(memo.out.data(), line, bytes);
    memo.owner = this;
    memo.transform = colorTransform;
    memo.generation = generation;
    memo.bytes = bytes;
}

void RasterFilter::tonerSaving()
{
    if (!rasterBuffer)
        return;
    const float degree = tonerSaveDegree;
    for (uint32_t i = 0; i < rasterByteCount; ++i)
        rasterBuffer[i] = static_cast<unsigned char>(static_cast<float>(rasterBuffer[i]) * degree);
}

void RasterFilter::doGrayReproduction()
{
    if (!rasterBuffer)
        return;
    unsigned char* p = rasterBuffer;
    for (uint32_t i = 0; i < rasterPixelCount; ++i, p += 4) {
        if (p[0] != 0 && p[0] == p[1] && p[0] == p[2]) {
            p[3] = static_cast<unsigned char>(std::min(p[3] + p[0], 255));
            p[0] = p[1] = p[2] = 0;
        }
    }
}

void RasterFilter::mirrorRaster8()
{
    if (!rasterBuffer)
        return;
    std::reverse(rasterBuffer, rasterBuffer + rasterPixelCount);
}

void RasterFilter::mirrorRaster32()
{
    if (!rasterBuffer)
        return;
    // Whole 4-byte pixels change places, each keeping its C, M, Y, K order.
    for (uint32_t i = 0, j = rasterPixelCount - 1; i < rasterPixelCount / 2; ++i, --j) {
        unsigned char* a = rasterBuffer + i * 4u;
        unsigned char* b = rasterBuffer + j * 4u;
        unsigned char t[4];
        std::copy(a, a + 4, t);
        std::copy(b, b + 4, a);
        std::copy(t, t + 4, b);
    }
}

void RasterFilter::closeCMS()
{
    // The handles are cleared so that the destructor's call after run's is harmless.
    gTransformGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (colorTransform)
        cmsDeleteTransform(colorTransform);
    colorTransform = nullptr;
    if (inputProfile)
        cmsCloseProfile(inputProfile);
    inputProfile = nullptr;
    if (outputProfile)
        cmsCloseProfile(outputProfile);
    outputProfile = nullptr;
    if (proofingProfile)
        cmsCloseProfile(proofingProfile);
    proofingProfile = nullptr;
}
