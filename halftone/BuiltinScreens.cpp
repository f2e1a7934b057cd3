/*
 * Maps screen file names to byte blocks linked into the executable. The two macros build each
 * screen's symbol declarations and table entry from one symbol stem, and both public functions
 * hand out pointers into the single static array in table(). Those pointers stay valid until the
 * program ends and must not be freed. A new screen needs a declaration, a table entry and a higher
 * kFileCount.
 */
#include "halftone/BuiltinScreens.h"

#include <cstring>

// KARVELC1_Mac_bin becomes _binary_KARVELC1_Mac_bin_start and _binary_KARVELC1_Mac_bin_size. The
// size is read as a variable holding the length, not as a symbol whose address is the length.
#define MOSAIC_SCREEN_SYMBOLS(sym)                                                                                     \
    extern "C" const unsigned char _binary_##sym##_start[];                                                            \
    extern "C" const unsigned long _binary_##sym##_size;

MOSAIC_SCREEN_SYMBOLS(KARVELC1_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELM1_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELY1_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELK1_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELC2_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELM2_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELY2_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELK2_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELC4_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELM4_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELY4_Mac_bin)
MOSAIC_SCREEN_SYMBOLS(KARVELK4_Mac_bin)

namespace {

#define MOSAIC_SCREEN_ENTRY(file, sym)                                                                                 \
    BuiltinScreenFile                                                                                                  \
    {                                                                                                                  \
        file, _binary_##sym##_start, static_cast<int32_t>(_binary_##sym##_size)                                        \
    }

// Built on first use: the sizes are link-time variables, not constants.
const BuiltinScreenFile* table()
{
    // A local static is initialised once, even when several threads make the first call together.
    static const BuiltinScreenFile files[] = {
        MOSAIC_SCREEN_ENTRY("KARVELC1_Mac.bin", KARVELC1_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELM1_Mac.bin", KARVELM1_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELY1_Mac.bin", KARVELY1_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELK1_Mac.bin", KARVELK1_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELC2_Mac.bin", KARVELC2_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELM2_Mac.bin", KARVELM2_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELY2_Mac.bin", KARVELY2_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELK2_Mac.bin", KARVELK2_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELC4_Mac.bin", KARVELC4_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELM4_Mac.bin", KARVELM4_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELY4_Mac.bin", KARVELY4_Mac_bin),
        MOSAIC_SCREEN_ENTRY("KARVELK4_Mac.bin", KARVELK4_Mac_bin),
    };
    return files;
}

// Must equal the number of entries in table(), which returns a bare pointer without the array's
// length; a larger value would make the search read past the end.
constexpr int32_t kFileCount = 12;

} // namespace

const BuiltinScreenFile* findBuiltinScreen(const char* name)
{
    if (!name)
        return nullptr;
    const BuiltinScreenFile* files = table();
    for (int32_t i = 0; i < kFileCount; ++i)
        if (strcmp(files[i].name, name) == 0)
            return &files[i];
    return nullptr;
}

const BuiltinScreenFile* builtinScreens(int32_t* count)
{
    // A caller that needs only the table may pass null.
    if (count)
        *count = kFileCount;
    return table();
}
