#include "halftone/HalftoneScreen.h"

#include "halftone/ThresholdLine.h"
#include "util/BytesOrder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int64_t integerPower(int32_t base, int32_t exponent)
{
    int64_t result = 1;
    for (int32_t i = 0; i < exponent; ++i)
        result *= base;
    return result;
}

bool isValidDepth(int32_t depth)
{
    return depth == 1 || depth == 2 || depth == 4 || depth == 8;
}

HalftoneScreen::HalftoneScreen(const unsigned char* bytes, int32_t count)
{
    rawData.setData(bytes, count);
    (void)loadFromData();
}

HalftoneScreen::~HalftoneScreen()
{
    free(entries);
    entries = nullptr;
    free(thresholds);
    thresholds = nullptr;
    free(thresholdBytes);
    thresholdBytes = nullptr;
}

namespace {

uint64_t bigEndianWord(const unsigned char* bytes)
{
    uint64_t word;
    memcpy(&word, bytes, 8);
    return CFSwapInt64BigToHost(word);
}

// The level at which a cell of 256 packed 1-bit entries (32 bytes, level 0 in the top bit of the
// first byte) turns on and stays on: 256 for a cell that never turns on, -1 for one that turns
// off again at a higher level.
int switchOnLevel(const unsigned char* cell)
{
    int word = 0;
    uint64_t bits = 0;
    while (word < 4 && (bits = bigEndianWord(cell + 8 * word)) == 0)
        ++word;
    if (word == 4)
        return 256;
    const int first = __builtin_clzll(bits);
    if (bits != ~uint64_t(0) >> first)
        return -1;
    for (int later = word + 1; later < 4; ++later)
        if (bigEndianWord(cell + 8 * later) != ~uint64_t(0))
            return -1;
    return word * 64 + first;
}

} // namespace

bool HalftoneScreen::buildThresholds(const unsigned char* payload)
{
    // Only 1 bit gains: at 2 bits three compares per pixel cost more than one table read. The
    // threshold line works in whole output bytes per tile row, hence the width condition.
    if (screenInputDepth != 8 || screenOutputDepth != 1 || screenWidth % 8 != 0)
        return false;
    const size_t cells = static_cast<size_t>(screenWidth) * screenHeight;
    uint16_t* levels = static_cast<uint16_t*>(malloc(cells * sizeof(uint16_t)));
    if (!levels)
        return false; // the table path serves as well, only slower
    for (size_t c = 0; c < cells; ++c) {
        const int on = switchOnLevel(payload + c * 32);
        if (on < 0) {
            free(levels);
            return false;
        }
        levels[c] = static_cast<uint16_t>(on);
    }
    thresholds = levels;
    // Without the byte rows (no memory, or a cell on from level 0) the scalar compare serves.
    const size_t rowBytes = static_cast<size_t>(screenWidth) + kThresholdRowPad;
    thresholdBytes = static_cast<unsigned char*>(malloc(rowBytes * screenHeight));
    for (int32_t r = 0; thresholdBytes && r < screenHeight; ++r)
        if (!fillThresholdRow(levels + static_cast<size_t>(r) * screenWidth, screenWidth,
                              thresholdBytes + r * rowBytes)) {
            free(thresholdBytes);
            thresholdBytes = nullptr;
        }
    return true;
}

namespace {

// The entries of every possible packed byte, one byte each, for entries of Depth bits.
template <int Depth> struct ByteEntries {
    static constexpr int perByte = 8 / Depth;
    unsigned char entry[256][perByte];
    constexpr ByteEntries() : entry()
    {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < perByte; ++k)
                entry[b][k] = static_cast<unsigned char>((b >> (8 - Depth * (k + 1))) & ((1 << Depth) - 1));
    }
};

template <int Depth> void unpackEntries(const unsigned char* payload, int32_t count, unsigned char* out)
{
    static constexpr ByteEntries<Depth> byteEntries;
    constexpr int perByte = ByteEntries<Depth>::perByte;
    const int32_t wholeBytes = count / perByte;
    for (int32_t b = 0; b < wholeBytes; ++b, out += perByte)
        memcpy(out, byteEntries.entry[payload[b]], perByte);
    // The spare low bits of a last partial byte are not entries.
    if (count % perByte)
        memcpy(out, byteEntries.entry[payload[wholeBytes]], count % perByte);
}

} // namespace

void HalftoneScreen::unpackTable() const
{
    unsigned char* block = static_cast<unsigned char*>(malloc(static_cast<size_t>(entryCount)));
    if (!block)
        return; // table() answers null: the lines this screen gets fail

    const unsigned char* payload = rawData.bytes() + payloadOffset;
    switch (screenOutputDepth) {
    case 1:
        unpackEntries<1>(payload, entryCount, block);
        break;
    case 2:
        unpackEntries<2>(payload, entryCount, block);
        break;
    case 4:
        unpackEntries<4>(payload, entryCount, block);
        break;
    default:
        memcpy(block, payload, static_cast<size_t>(entryCount));
        break;
    }
    entries = block;
}

const unsigned char* HalftoneScreen::table() const
{
    if (!isLoaded)
        return nullptr;
    std::call_once(tableOnce, [this] { unpackTable(); });
    return entries;
}

void HalftoneScreen::logHeader(JobLog& log) const
{
    log.log("Copy version:=  %d\n", version);
    log.log("Copy screenWidth:=  %d\n", screenWidth);
    log.log("Copy screenHeight:=  %d\n", screenHeight);
    log.log("Copy screenInputDepth:=  %d\n", screenInputDepth);
    log.log("Copy screenOutputDepth:=  %d\n", screenOutputDepth);
}

namespace {

// a * b, held at INT64_MAX instead of overflowing; both factors are non-negative.
int64_t saturatingProduct(int64_t a, int64_t b)
{
    if (a != 0 && b > INT64_MAX / a)
        return INT64_MAX;
    return a * b;
}

} // namespace

bool HalftoneScreen::refuse(const char* fmt, ...)
{
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    loadProblem = text;
    return false;
}

bool HalftoneScreen::loadFromData()
{
    if (isLoaded)
        return true;
    const unsigned char* raw = rawData.bytes();
    const int32_t count = rawData.length();
    int32_t headerEnd = -1;
    for (int32_t i = 0; raw && i < count && i <= 1024; ++i) {
        if (raw[i] == 0) {
            headerEnd = i;
            break;
        }
    }
    if (headerEnd < 0) {
        return refuse("could not locate screen file header");
    }

    (void)sscanf(reinterpret_cast<const char*>(raw), "%d %d %d %d %d", &version, &screenWidth, &screenHeight,
                 &screenInputDepth, &screenOutputDepth);
    if (version != 1) {
        return refuse("screen version mismatch");
    }
    if (screenWidth < 1) {
        return refuse("screen width is too small");
    }
    if (screenHeight < 1) {
        return refuse("screen height is too small");
    }
    if (!isValidDepth(screenInputDepth)) {
        return refuse("inputDepth out of range - %d", screenInputDepth);
    }
    if (!isValidDepth(screenOutputDepth)) {
        return refuse("outputDepth out of range - %d", screenOutputDepth);
    }

    // Sizes that do not fit signed 32 bits are refused as a mismatch, never wrapped into range.
    const int32_t payloadLength = count - (headerEnd + 1);
    const int64_t entryCount64 =
        saturatingProduct(static_cast<int64_t>(screenWidth) * screenHeight, integerPower(2, screenInputDepth));
    const int64_t bitCount = saturatingProduct(entryCount64, screenOutputDepth);
    const int64_t expectedSize = bitCount == INT64_MAX ? INT64_MAX : (bitCount + 7) / 8;
    if (entryCount64 > INT32_MAX || expectedSize != payloadLength) {
        return refuse("expected a size of %lld, got %d", static_cast<long long>(expectedSize), payloadLength);
    }

    payloadOffset = headerEnd + 1;
    entryCount = static_cast<int32_t>(entryCount64);
    // The byte table of a threshold screen waits until a call needs it; any other screen
    // screens through it, so it is unpacked now and its failure fails the load.
    if (!buildThresholds(raw + payloadOffset)) {
        std::call_once(tableOnce, [this] { unpackTable(); });
        if (!entries)
            return false;
    }
    isLoaded = true;
    return true;
}

namespace {

// Per-pixel path for any screen: one table read, one shift and one OR per pixel; the column
// wraps by comparison.
template <int Bits>
void screenLine(const unsigned char* input, int32_t width, int32_t step, const unsigned char* rowBase, int32_t levels,
                int32_t rowStride, int levelShift, int entryShift, unsigned char* output)
{
    int32_t column = 0;
    unsigned acc = 0;
    int used = 0;
    for (int32_t i = 0; i < width; ++i) {
        acc = (acc << Bits) | (rowBase[column + (*input >> levelShift)] >> entryShift);
        used += Bits;
        if (used == 8) {
            *output++ = static_cast<unsigned char>(acc);
            acc = 0;
            used = 0;
        }
        input += step;
        column += levels;
        if (column == rowStride)
            column = 0;
    }
    if (used)
        *output = static_cast<unsigned char>(acc << (8 - used));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are gathered from little-endian words");

// Fixed-count loops of the fast paths are unrolled explicitly: left as loops, their variable
// shifts and the stack round trip of the samples cost more than the lookups themselves.
//
// The input samples of one output byte's pixels, gathered with as few loads as possible: with
// step 4 one 8-byte load serves two pixels (it reads up to 3 bytes past the second pixel's
// sample, so the caller never uses it for the last pixels of a line); with step 1 one load of
// exactly N bytes serves all.
template <int Step, int N> inline void fetchSamples(const unsigned char* input, unsigned (&sample)[N])
{
    if constexpr (Step == 4 && N >= 2) {
#pragma GCC unroll 8
        for (int j = 0; j < N; j += 2) {
            uint64_t word;
            memcpy(&word, input + j * 4, 8);
            sample[j] = static_cast<unsigned>(word & 0xFF);
            sample[j + 1] = static_cast<unsigned>((word >> 32) & 0xFF);
        }
    } else if constexpr (Step == 1 && N >= 2) {
        uint64_t word = 0;
        memcpy(&word, input, N);
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j)
            sample[j] = static_cast<unsigned>((word >> (8 * j)) & 0xFF);
    } else {
#pragma GCC unroll 8
        for (int j = 0; j < N; ++j)
            sample[j] = input[j * Step];
    }
}

// Whole output bytes that may use fetchSamples: with step 4 the last byte of a line is left
// to the byte-by-byte tail, which never reads past the last sample.
template <int Step> inline int32_t gatheredPixels(int32_t width, int perByte)
{
    return Step == 4 ? (width - 1) / perByte * perByte : width / perByte * perByte;
}

// The common case (8-bit input levels, entries used as they are, step 1 or 4, tile width a
// multiple of the pixels per output byte): one output byte per group, the group's lookups
// independent of each other, and the column wrap tested once per group.
template <int Bits, int Step>
void screenLineGrouped(const unsigned char* input, int32_t width, const unsigned char* rowBase, int32_t rowStride,
                       unsigned char* output)
{
    constexpr int perByte = 8 / Bits;
    const unsigned char* const rowEnd = rowBase + rowStride;
    const unsigned char* cell = rowBase;
    int32_t i = 0;
    for (const int32_t gathered = gatheredPixels<Step>(width, perByte); i < gathered; i += perByte) {
        unsigned sample[perByte];
        fetchSamples<Step>(input, sample);
        unsigned acc = 0;
#pragma GCC unroll 8
        for (int k = 0; k < perByte; ++k)
            acc |= static_cast<unsigned>(cell[k * 256 + sample[k]]) << (8 - Bits * (k + 1));
        *output++ = static_cast<unsigned char>(acc);
        input += perByte * Step;
        cell += perByte * 256;
        if (cell == rowEnd)
            cell = rowBase;
    }
    // At most one output byte remains; it lies inside one tile period, so no wrap is needed.
    if (i < width) {
        unsigned acc = 0;
        for (int k = 0; i < width; ++i, ++k, input += Step, cell += 256)
            acc |= static_cast<unsigned>(cell[*input]) << (8 - Bits * (k + 1));
        *output = static_cast<unsigned char>(acc);
    }
}

// 1-bit threshold screens: a compare per pixel against a small row of switch-on levels that
// stays in the first-level cache. The vector kernels take the line as far as they can when the
// row has a byte form; the scalar loop does the rest.
template <int Step>
void thresholdLine(const unsigned char* input, int32_t width, const uint16_t* rowBase, const unsigned char* byteRow,
                   int32_t screenWidth, unsigned char* output)
{
    const int32_t done = byteRow ? thresholdLineVectors(input, width, Step, byteRow, screenWidth, output) : 0;
    input += static_cast<size_t>(done) * Step;
    output += done / 8;
    const uint16_t* const rowEnd = rowBase + screenWidth;
    const uint16_t* cell = rowBase + done % screenWidth;
    int32_t i = done;
    for (const int32_t gathered = gatheredPixels<Step>(width, 8); i < gathered; i += 8) {
        unsigned sample[8];
        fetchSamples<Step>(input, sample);
        unsigned acc = 0;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            acc |= static_cast<unsigned>(sample[k] >= cell[k]) << (7 - k);
        *output++ = static_cast<unsigned char>(acc);
        input += 8 * Step;
        cell += 8;
        if (cell == rowEnd)
            cell = rowBase;
    }
    if (i < width) {
        unsigned acc = 0;
        for (int k = 0; i < width; ++i, ++k, input += Step, ++cell)
            acc |= static_cast<unsigned>(*input >= *cell) << (7 - k);
        *output = static_cast<unsigned char>(acc);
    }
}

template <int Bits>
void screenLineFor(const unsigned char* input, int32_t width, int32_t step, const unsigned char* rowBase,
                   int32_t levels, int32_t rowStride, int levelShift, int entryShift, int32_t screenWidth,
                   unsigned char* output)
{
    if (levels == 256 && entryShift == 0 && screenWidth % (8 / Bits) == 0) {
        if (step == 4)
            return screenLineGrouped<Bits, 4>(input, width, rowBase, rowStride, output);
        if (step == 1)
            return screenLineGrouped<Bits, 1>(input, width, rowBase, rowStride, output);
    }
    screenLine<Bits>(input, width, step, rowBase, levels, rowStride, levelShift, entryShift, output);
}

} // namespace

bool HalftoneScreen::processScanline(const unsigned char* input, int32_t width, int32_t step, int32_t line,
                                     unsigned char* output, int32_t bits) const
{
    if (!isLoaded || !isValidDepth(bits) || line < 0)
        return false;
    if (width <= 0)
        return true;
    if (thresholds && bits == 1 && (step == 4 || step == 1)) {
        const int32_t r = line % screenHeight;
        const uint16_t* row = thresholds + static_cast<size_t>(r) * screenWidth;
        const unsigned char* byteRow =
            thresholdBytes ? thresholdBytes + static_cast<size_t>(r) * (screenWidth + kThresholdRowPad) : nullptr;
        if (step == 4)
            thresholdLine<4>(input, width, row, byteRow, screenWidth, output);
        else
            thresholdLine<1>(input, width, row, byteRow, screenWidth, output);
        return true;
    }
    const unsigned char* const entryTable = table();
    if (!entryTable)
        return false;
    const int32_t levels = static_cast<int32_t>(integerPower(2, screenInputDepth));
    const int32_t rowStride = levels * screenWidth;
    const unsigned char* rowBase = entryTable + static_cast<size_t>(line % screenHeight) * rowStride;
    const int levelShift = 8 - screenInputDepth;
    const int entryShift = bits < screenOutputDepth ? screenOutputDepth - bits : 0;
    switch (bits) {
    case 1:
        screenLineFor<1>(input, width, step, rowBase, levels, rowStride, levelShift, entryShift, screenWidth, output);
        break;
    case 2:
        screenLineFor<2>(input, width, step, rowBase, levels, rowStride, levelShift, entryShift, screenWidth, output);
        break;
    case 4:
        screenLineFor<4>(input, width, step, rowBase, levels, rowStride, levelShift, entryShift, screenWidth, output);
        break;
    default:
        screenLineFor<8>(input, width, step, rowBase, levels, rowStride, levelShift, entryShift, screenWidth, output);
        break;
    }
    return true;
}
