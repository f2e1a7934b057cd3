#include "colour/ColourStage.h"

#include "util/CUPSDebug.h"

#include <algorithm>
#include <cstring>

extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_icc_size;

namespace {

// Direct-mapped; paper white (key 0) is the entry every slot starts with, which is why the
// transform's own result for white is checked before the table is used.
constexpr unsigned kCacheBits = 18;
constexpr uint32_t kCacheSize = 1u << kCacheBits;

inline uint32_t slotOf(uint32_t pixel)
{
    return (pixel * 0x9E3779B1u) >> (32 - kCacheBits);
}

} // namespace

ColourStage::~ColourStage()
{
    close();
}

bool ColourStage::open()
{
    return open(_binary_Generic_Source_Profile_icc_start, _binary_Generic_Source_Profile_icc_size,
                _binary_Printer_Profile_icc_start, _binary_Printer_Profile_icc_size);
}

bool ColourStage::open(const unsigned char* source, size_t sourceLength, const unsigned char* printer,
                       size_t printerLength)
{
    // A second call must not leak the first job's handles.
    close();
    sourceProfile = cmsOpenProfileFromMem(source, static_cast<cmsUInt32Number>(sourceLength));
    if (!sourceProfile)
        CPSDebugLog("Input profile faild!");
    printerProfile = cmsOpenProfileFromMem(printer, static_cast<cmsUInt32Number>(printerLength));
    if (!printerProfile)
        CPSDebugLog("Output profile faild!");

    if ((sourceProfile && cmsGetColorSpace(sourceProfile) != cmsSigCmykData) ||
        (printerProfile && cmsGetColorSpace(printerProfile) != cmsSigCmykData))
        CPSDebugLog("Input profile is not operating in proper color space");

    if (!sourceProfile || !printerProfile) {
        CPSDebugLog("Can't transform by using the profiles");
        return false;
    }
    transform = cmsCreateTransform(sourceProfile, TYPE_CMYK_8, printerProfile, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    if (!transform)
        CPSDebugLog("Can't transform by using the profiles");
    return transform != nullptr;
}

void ColourStage::close()
{
    if (transform)
        cmsDeleteTransform(transform);
    transform = nullptr;
    if (sourceProfile)
        cmsCloseProfile(sourceProfile);
    sourceProfile = nullptr;
    if (printerProfile)
        cmsCloseProfile(printerProfile);
    printerProfile = nullptr;
    // What was remembered belongs to the transform just deleted.
    cache.reset();
    cacheChecked = false;
    whiteIsWhite = false;
    lastBytes = 0;
}

void ColourStage::convert(unsigned char* line, unsigned pixelCount)
{
    if (!transform || pixelCount == 0)
        return;
    const size_t bytes = (size_t)pixelCount * 4u;
    if (lastBytes == bytes && std::memcmp(lastIn.data(), line, bytes) == 0) {
        std::memcpy(line, lastOut.data(), bytes);
        return;
    }
    // Grown once per job (or page width), not per line.
    if (lastIn.size() < bytes) {
        lastIn.resize(bytes);
        lastOut.resize(bytes);
    }
    std::memcpy(lastIn.data(), line, bytes);
    convertThroughCache(line, pixelCount);
    std::memcpy(lastOut.data(), line, bytes);
    lastBytes = bytes;
}

// A page has far fewer distinct colours than pixels (a photograph scaled up to 600 dpi repeats
// each of its pixels, text and graphics are a handful of colours), and a remembered pixel
// costs a lookup instead of an interpolation.
void ColourStage::convertThroughCache(unsigned char* line, unsigned pixelCount)
{
    if (!cacheChecked) {
        cacheChecked = true;
        // Zero-filled by calloc, whose fresh pages cost nothing until a colour lands in them:
        // a text page touches a few of them, not all 2 MB.
        cache.reset(static_cast<CacheEntry*>(calloc(kCacheSize, sizeof(CacheEntry))));
        uint32_t white = 0;
        cmsDoTransform(transform, &white, &white, 1);
        // Without its table the cache stands aside, as it does when white does not stay white.
        whiteIsWhite = white == 0 && cache;
    }
    if (!whiteIsWhite) {
        cmsDoTransform(transform, line, line, pixelCount);
        return;
    }
    if (missIn.size() < pixelCount) {
        missIn.resize(pixelCount);
        missOut.resize(pixelCount);
        missAt.resize(pixelCount);
    }
    CacheEntry* entries = cache.get();
    unsigned misses = 0;
    // The last pixel found, starting with white (which converts to itself, checked).
    uint32_t lastPixelIn = 0, lastPixelOut = 0;
    for (unsigned i = 0; i < pixelCount;) {
        // Paper white two pixels at a time: left as it is.
        if (i + 2 <= pixelCount) {
            uint64_t two;
            std::memcpy(&two, line + i * 4u, 8);
            if (two == 0) {
                i += 2;
                continue;
            }
        }
        uint32_t pixel;
        std::memcpy(&pixel, line + i * 4u, 4);
        if (pixel != lastPixelIn) {
            const CacheEntry& entry = entries[slotOf(pixel)];
            if (entry.key != pixel) {
                missIn[misses] = pixel;
                missAt[misses] = i;
                ++misses;
                ++i;
                continue;
            }
            lastPixelIn = pixel;
            lastPixelOut = entry.value;
        }
        std::memcpy(line + i * 4u, &lastPixelOut, 4);
        ++i;
    }
    if (!misses)
        return;
    cmsDoTransform(transform, missIn.data(), missOut.data(), misses);
    for (unsigned j = 0; j < misses; ++j) {
        CacheEntry& entry = entries[slotOf(missIn[j])];
        entry.key = missIn[j];
        entry.value = missOut[j];
        std::memcpy(line + missAt[j] * 4u, &missOut[j], 4);
    }
}

void ColourStage::saveToner(unsigned char* line, uint32_t bytes, float factor)
{
    for (uint32_t i = 0; i < bytes; ++i)
        line[i] = static_cast<unsigned char>(static_cast<float>(line[i]) * factor);
}

void ColourStage::grayToBlack(unsigned char* line, uint32_t pixelCount)
{
    auto toBlack = [](unsigned char* q) {
        if (q[0] != 0 && q[0] == q[1] && q[0] == q[2]) {
            q[3] = static_cast<unsigned char>(std::min(q[3] + q[0], 255));
            q[0] = q[1] = q[2] = 0;
        }
    };
    unsigned char* p = line;
    uint32_t i = 0;
    // Pairs without cyan (paper, black-only pixels: most of a page) hold no neutral gray.
    for (; i + 2 <= pixelCount; i += 2, p += 8) {
        if ((p[0] | p[4]) == 0)
            continue;
        toBlack(p);
        toBlack(p + 4);
    }
    for (; i < pixelCount; ++i, p += 4)
        toBlack(p);
}

void ColourStage::mirror(unsigned char* line, uint32_t pixelCount, uint32_t bytesPerPixel)
{
    if (bytesPerPixel == 1) {
        std::reverse(line, line + pixelCount);
        return;
    }
    // Whole 4-byte pixels change places, each keeping its C, M, Y, K order.
    for (uint32_t i = 0, j = pixelCount - 1; i < pixelCount / 2; ++i, --j) {
        unsigned char* a = line + i * 4u;
        unsigned char* b = line + j * 4u;
        unsigned char t[4];
        std::copy(a, a + 4, t);
        std::copy(b, b + 4, a);
        std::copy(t, t + 4, b);
    }
}
