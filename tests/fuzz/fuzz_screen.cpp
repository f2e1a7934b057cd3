// The screen file loader on arbitrary bytes, then screening a line with whatever loaded.
#include "halftone/HalftoneScreen.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Builds a HalftoneScreen from the raw input and, if it loads, screens one 97-pixel line at each
// packing, pixel step and four row numbers, trapping if the byte after the packed line has
// changed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t)INT32_MAX)
        return 0;
    HalftoneScreen screen(data, (int32_t)size);
    if (!screen.loaded())
        return 0;
    std::vector<unsigned char> input(4 * 97);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (unsigned char)(i * 37 + size);
    for (int32_t bits : {1, 2, 4, 8}) {
        for (int32_t step : {1, 4}) {
            const int32_t width = 97;
            // At 1 bit this is (97 + 7) / 8 = 13 bytes of line plus one guard byte.
            std::vector<unsigned char> out(((size_t)width * bits + 7) / 8 + 1, 0xA5);
            const unsigned char guard = out.back();
            for (int32_t line : {0, 1, 7, 12345})
                screen.processScanline(input.data(), width, step, line, out.data(), bits);
            if (out.back() != guard)
                __builtin_trap(); // wrote past ceil(width * bits / 8) bytes
        }
    }
    return 0;
}
