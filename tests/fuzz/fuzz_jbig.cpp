// The band compressor on random bitmaps: the first byte sets the line length, the rest are
// the band's lines. Whatever it answers must decode with JBIG-KIT to exactly the band.
#include "jbig/BandCompress.h"
#include "tests/jbig/JbigKit.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t lineBytes = 1 + data[0] % 96;
    uint32_t lines = (uint32_t)((size - 1) / lineBytes);
    if (lines == 0)
        return 0;
    if (lines > 600)
        lines = 600; // more than two stripes of 256 lines
    const uint32_t bandBytes = lines * lineBytes;
    std::vector<uint8_t> out((size_t)bandBytes * 4 + 65536);
    const uint32_t length = bnd_Compress(data + 1, bandBytes, out.data(), (uint32_t)out.size(), lineBytes);
    if (length == 0 || length > out.size())
        __builtin_trap(); // room enough was given
    out.resize(length);

    jbigtest::Bitmap decoded;
    if (!jbigtest::kitDecode(out, 0, &decoded))
        __builtin_trap();
    if (decoded.width != lineBytes * 8 || decoded.height != lines ||
        memcmp(decoded.bits.data(), data + 1, bandBytes) != 0)
        __builtin_trap();
    return 0;
}
