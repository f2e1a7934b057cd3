#include "halftone/ThresholdLine.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOSAIC_X86 1
#endif

// The byte row holds level - 1, so that "sample >= level" becomes "sample > level - 1" and the
// never-on level 256 becomes 255, which no sample exceeds. x86 compares bytes only as signed,
// so entries are stored with the top bit flipped and samples are flipped to match. Within each
// group of 8 cells the order is reversed: a mask's low bit is a vector's first byte, while an
// output byte holds its first pixel in the top bit.
bool fillThresholdRow(const uint16_t* levels, int32_t screenWidth, unsigned char* row)
{
    for (int32_t j = 0; j < screenWidth + kThresholdRowPad; ++j) {
        const uint16_t level = levels[j % screenWidth];
        if (level == 0)
            return false;
        row[(j & ~7) | (7 - (j & 7))] = static_cast<unsigned char>((level - 1) ^ 0x80);
    }
    return true;
}

namespace {

using LineKernel = int32_t (*)(const unsigned char*, int32_t, const unsigned char*, int32_t, unsigned char*);

int32_t scalarLine(const unsigned char*, int32_t, const unsigned char*, int32_t, unsigned char*)
{
    return 0;
}

#ifdef MOSAIC_X86

// The loop every kernel shares: N pixels per round, the tile column kept below screenWidth so
// that the row's padding covers the vector. With step 4 a round reads 4 * N bytes from its first
// sample, up to 3 past its last, so it stops one pixel early; the scalar tail never over-reads.
#define MOSAIC_THRESHOLD_LOOP(N, SCREEN_ROUND)                                                                         \
    const int32_t last = (Step == 4 ? width - 1 : width) - (N);                                                        \
    const int32_t advance = (N) % screenWidth;                                                                         \
    int32_t cell = 0, i = 0;                                                                                           \
    for (; i <= last; i += (N), input += (N)*Step, output += (N) / 8) {                                                \
        SCREEN_ROUND;                                                                                                  \
        cell += advance;                                                                                               \
        if (cell >= screenWidth)                                                                                       \
            cell -= screenWidth;                                                                                       \
    }                                                                                                                  \
    return i;

template <int Step>
__attribute__((target("ssse3"))) int32_t ssse3Line(const unsigned char* input, int32_t width, const unsigned char* row,
                                                   int32_t screenWidth, unsigned char* output)
{
    const __m128i reverse8 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    MOSAIC_THRESHOLD_LOOP(16, {
        const __m128i* p = reinterpret_cast<const __m128i*>(input);
        __m128i s;
        if constexpr (Step == 4) {
            const __m128i ab = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(p), lowByte),
                                               _mm_and_si128(_mm_loadu_si128(p + 1), lowByte));
            const __m128i cd = _mm_packs_epi32(_mm_and_si128(_mm_loadu_si128(p + 2), lowByte),
                                               _mm_and_si128(_mm_loadu_si128(p + 3), lowByte));
            s = _mm_packus_epi16(ab, cd);
        } else {
            s = _mm_loadu_si128(p);
        }
        s = _mm_xor_si128(_mm_shuffle_epi8(s, reverse8), flip);
        const __m128i on = _mm_cmpgt_epi8(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + cell)));
        const uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(on));
        memcpy(output, &bits, sizeof bits);
    })
}

template <int Step>
__attribute__((target("avx2"))) int32_t avx2Line(const unsigned char* input, int32_t width, const unsigned char* row,
                                                 int32_t screenWidth, unsigned char* output)
{
    const __m256i reverse8 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                              0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    // The packs work within 128-bit halves, leaving groups of 4 samples in the order 0 2 4 6 1 3 5 7.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    MOSAIC_THRESHOLD_LOOP(32, {
        const __m256i* p = reinterpret_cast<const __m256i*>(input);
        __m256i s;
        if constexpr (Step == 4) {
            const __m256i ab = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(p), lowByte),
                                                  _mm256_and_si256(_mm256_loadu_si256(p + 1), lowByte));
            const __m256i cd = _mm256_packs_epi32(_mm256_and_si256(_mm256_loadu_si256(p + 2), lowByte),
                                                  _mm256_and_si256(_mm256_loadu_si256(p + 3), lowByte));
            s = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), inOrder);
        } else {
            s = _mm256_loadu_si256(p);
        }
        s = _mm256_xor_si256(_mm256_shuffle_epi8(s, reverse8), flip);
        const __m256i on = _mm256_cmpgt_epi8(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + cell)));
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(on));
        memcpy(output, &bits, sizeof bits);
    })
}

// Byte k of a vector, in the reversed order of the row, takes sample (k & ~7) | (7 - (k & 7)):
// within its 16-byte lane for a step-1 shuffle; with step 4, byte 4 times that of the two
// registers holding its group of 32 pixels.
struct Avx512Indexes {
    unsigned char step1[64], step4[64];
    constexpr Avx512Indexes() : step1(), step4()
    {
        for (int k = 0; k < 64; ++k) {
            step1[k] = static_cast<unsigned char>((k & 8) | (7 - (k & 7)));
            step4[k] = static_cast<unsigned char>(4 * ((k & 24) | (7 - (k & 7))));
        }
    }
};
constexpr Avx512Indexes avx512Indexes;

template <int Step>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int32_t avx512Line(const unsigned char* input, int32_t width,
                                                                          const unsigned char* row, int32_t screenWidth,
                                                                          unsigned char* output)
{
    const __m512i reverse8 = _mm512_loadu_si512(avx512Indexes.step1);
    const __m512i gather = _mm512_loadu_si512(avx512Indexes.step4);
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    MOSAIC_THRESHOLD_LOOP(64, {
        const unsigned char* p = input;
        __m512i s;
        if constexpr (Step == 4) {
            // Pixels 0-31 from the first two registers into the low half, 32-63 from the last two
            // into the high half.
            const __m512i front = _mm512_permutex2var_epi8(_mm512_loadu_si512(p), gather, _mm512_loadu_si512(p + 64));
            const __m512i back =
                _mm512_permutex2var_epi8(_mm512_loadu_si512(p + 128), gather, _mm512_loadu_si512(p + 192));
            s = _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, front, back);
        } else {
            s = _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse8);
        }
        const __mmask64 bits = _mm512_cmpgt_epi8_mask(_mm512_xor_si512(s, flip), _mm512_loadu_si512(row + cell));
        memcpy(output, &bits, sizeof bits);
    })
}

#undef MOSAIC_THRESHOLD_LOOP

#endif // MOSAIC_X86

struct KernelPair {
    LineKernel step1, step4;
};

KernelPair kernelsOf(ThresholdKernel kernel)
{
    switch (kernel) {
#ifdef MOSAIC_X86
    case ThresholdKernel::Ssse3:
        return {ssse3Line<1>, ssse3Line<4>};
    case ThresholdKernel::Avx2:
        return {avx2Line<1>, avx2Line<4>};
    case ThresholdKernel::Avx512:
        return {avx512Line<1>, avx512Line<4>};
#endif
    default:
        return {scalarLine, scalarLine};
    }
}

ThresholdKernel widestKernel()
{
    for (ThresholdKernel k : {ThresholdKernel::Avx512, ThresholdKernel::Avx2, ThresholdKernel::Ssse3})
        if (thresholdKernelRuns(k))
            return k;
    return ThresholdKernel::Scalar;
}

std::atomic<int> forcedKernel{-1};

} // namespace

bool thresholdKernelRuns(ThresholdKernel kernel)
{
#ifdef MOSAIC_X86
    __builtin_cpu_init(); // may run before the constructors that would otherwise do it
    switch (kernel) {
    case ThresholdKernel::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case ThresholdKernel::Avx2:
        return __builtin_cpu_supports("avx2");
    case ThresholdKernel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    default:
        break;
    }
#endif
    return kernel == ThresholdKernel::Scalar;
}

bool forceThresholdKernel(ThresholdKernel kernel)
{
    if (!thresholdKernelRuns(kernel))
        return false;
    forcedKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
    return true;
}

int32_t thresholdLineVectors(const unsigned char* input, int32_t width, int32_t step, const unsigned char* row,
                             int32_t screenWidth, unsigned char* output)
{
    static const KernelPair widest = kernelsOf(widestKernel());
    const int forced = forcedKernel.load(std::memory_order_relaxed);
    const KernelPair kernels = forced < 0 ? widest : kernelsOf(static_cast<ThresholdKernel>(forced));
    return (step == 4 ? kernels.step4 : kernels.step1)(input, width, row, screenWidth, output);
}
