// Drives the encoder through its entry points and collects what the write callback
// is handed, granting output buffers of chosen sizes.
#pragma once

#include <cstdint>
#include <vector>

#include "jbig/internal/Encoder.h"
#include "tests/jbig/JbigKit.h"

namespace jbigtest {

struct Sink {
    std::vector<uint32_t> grants; // sizes granted in turn (cycled); empty: 64 KiB each
    size_t nextGrant = 0;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> out;
    unsigned calls = 0;

    static void callback(void* context, uint8_t** bufferPointer, uint32_t* bufferSize)
    {
        auto* sink = static_cast<Sink*>(context);
        ++sink->calls;
        if (*bufferPointer != nullptr)
            sink->out.insert(sink->out.end(), *bufferPointer, *bufferPointer + *bufferSize);
        const uint32_t size = sink->grants.empty() ? 65536 : sink->grants[sink->nextGrant++ % sink->grants.size()];
        sink->buffer.assign(size + 1, 0xA5);
        *bufferPointer = sink->buffer.data();
        *bufferSize = size;
    }
};

struct Feed {
    uint32_t linesPerCall = 0;    // 0: all lines in one call
    std::vector<uint32_t> grants; // output buffer sizes
    bool nullLines = false;       // blank lines given as a null pointer
};

inline void addLines(JbigEncoder* encoder, const Bitmap& bitmap, const Feed& feed)
{
    uint32_t y = 0;
    while (y < bitmap.height) {
        uint32_t n = feed.linesPerCall == 0 ? bitmap.height : feed.linesPerCall;
        if (n > bitmap.height - y)
            n = bitmap.height - y;
        const uint8_t* lines = feed.nullLines ? nullptr : bitmap.bits.data() + static_cast<size_t>(y) * bitmap.stride();
        jbigImageAddLines(encoder, lines, n, bitmap.stride());
        y += n;
    }
}

// One image through an encoder; answers the entity.
inline std::vector<uint8_t> encodeImage(JbigEncoder* encoder, Sink* sink, const Bitmap& bitmap, uint32_t stripeHeight,
                                        const Feed& feed)
{
    sink->out.clear();
    const JbigImageSize size = {bitmap.width, bitmap.height};
    jbigImageBegin(encoder, &size, stripeHeight);
    addLines(encoder, bitmap, feed);
    jbigImageEnd(encoder);
    return sink->out;
}

inline std::vector<uint8_t> ourEncode(const Bitmap& bitmap, uint32_t options, uint32_t stripeHeight,
                                      const Feed& feed = Feed())
{
    Sink sink;
    sink.grants = feed.grants;
    JbigEncoder* encoder = jbigEncoderCreate(bitmap.width, options, Sink::callback, &sink);
    if (encoder == nullptr)
        return {};
    std::vector<uint8_t> entity = encodeImage(encoder, &sink, bitmap, stripeHeight, feed);
    jbigEncoderDestroy(encoder);
    return entity;
}

} // namespace jbigtest
