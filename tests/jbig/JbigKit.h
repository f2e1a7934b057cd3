// JBIG-KIT (libjbig) as the reference codec for the encoder's tests and benchmarks, and
// the bitmaps both of them code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <jbig.h>
}

namespace jbigtest {

// A bi-level image packed MSB first, ceil(width/8) bytes per line, no gaps between lines.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;

    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t h) : width(w), height(h), bits(static_cast<size_t>(stride()) * h, 0) {}
    uint32_t stride() const { return (width + 7) / 8; }
    uint8_t* line(uint32_t y) { return bits.data() + static_cast<size_t>(y) * stride(); }
    void set(uint32_t x, uint32_t y) { line(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    bool get(uint32_t x, uint32_t y) const
    {
        return bits[static_cast<size_t>(y) * stride() + x / 8] & (0x80 >> (x % 8));
    }
    // The spare low bits of each line's last byte must stay 0.
    void clearSpareBits()
    {
        if (width % 8 == 0)
            return;
        const uint8_t keep = static_cast<uint8_t>(0xFF << (8 - width % 8));
        for (uint32_t y = 0; y < height; ++y)
            line(y)[stride() - 1] &= keep;
    }
};

// Independent pixels, each 1 with the given probability.
inline Bitmap randomBitmap(uint32_t width, uint32_t height, double density, uint32_t seed)
{
    Bitmap bitmap(width, height);
    std::mt19937 random(seed);
    if (density >= 0.5 && density <= 0.5) {
        for (uint8_t& byte : bitmap.bits)
            byte = static_cast<uint8_t>(random());
    } else {
        std::bernoulli_distribution pixel(density);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (pixel(random))
                    bitmap.set(x, y);
    }
    bitmap.clearSpareBits();
    return bitmap;
}

// A smooth synthetic photograph, 0..255 per pixel: slow gradients, soft discs and ripples.
inline uint8_t photoTone(uint32_t x, uint32_t y, uint32_t width)
{
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y % 1024) / 1024.0;
    double tone = 0.45 + 0.35 * u - 0.2 * v;
    const double dx = u - 0.3;
    const double dy = v - 0.5;
    if (dx * dx * 4 + dy * dy < 0.04)
        tone = 0.85 - 2.0 * (dx * dx * 4 + dy * dy);
    tone += 0.08 * ((x / 37 + y / 23) % 5) / 4.0;
    if (tone < 0)
        tone = 0;
    if (tone > 1)
        tone = 1;
    return static_cast<uint8_t>(tone * 255);
}

// The photograph screened as a printer screens it: a clustered round dot on a lattice of
// 4.2 pixels turned by 15 degrees (about 140 lines per inch at 600 dpi), multi-level at 2
// and 4 bits, over a faint film grain; packed as a halftoned plane line holds it:
// pixelsPerLine pixels give pixelsPerLine * depth bits.
inline Bitmap halftonedPhoto(uint32_t pixelsPerLine, uint32_t height, unsigned depth)
{
    Bitmap bitmap(pixelsPerLine * depth, height);
    const unsigned levels = (1u << depth) - 1;
    const double period = 4.2;
    const double cosA = 0.9659258, sinA = 0.2588190;
    std::mt19937 grain(depth);
    std::uniform_real_distribution<double> noise(-0.03, 0.03);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < pixelsPerLine; ++x) {
            // Round spot function in the cell, 0 at the centre to 1 at the corners.
            double u = (x * cosA + y * sinA) / period, v = (-x * sinA + y * cosA) / period;
            u -= std::floor(u) + 0.5;
            v -= std::floor(v) + 0.5;
            const double threshold = (u * u + v * v) * 2.0;
            double tone = photoTone(x, y, pixelsPerLine) / 255.0 + noise(grain);
            tone = std::min(1.0, std::max(0.0, tone)) * levels;
            unsigned level = static_cast<unsigned>(tone);
            if (level < levels && tone - level > threshold)
                ++level;
            for (unsigned b = 0; b < depth; ++b)
                if (level & (1u << (depth - 1 - b)))
                    bitmap.set(x * depth + b, y);
        }
    }
    return bitmap;
}

// Lines of text: rows of glyph-sized blocks with strokes, on white.
inline Bitmap textLike(uint32_t width, uint32_t height, uint32_t seed)
{
    Bitmap bitmap(width, height);
    std::mt19937 random(seed);
    for (uint32_t top = 20; top + 50 < height; top += 60) {
        for (uint32_t x = 100; x + 40 < width - 100; x += 36) {
            if (random() % 6 == 0)
                continue; // word gap
            const unsigned shape = random();
            for (uint32_t y = 0; y < 42; ++y) {
                for (uint32_t dx = 0; dx < 28; ++dx) {
                    const bool stem = (shape & 1) && dx < 5;
                    const bool bar = (shape & 2) && y >= 18 && y < 23;
                    const bool bowl = (shape & 4) && ((dx + y) % 29 < 4);
                    const bool top_ = (shape & 8) && y < 5;
                    if (stem || bar || bowl || top_)
                        bitmap.set(x + dx, top + y);
                }
            }
        }
    }
    return bitmap;
}

// JBIG-KIT's encoder in our profile: one layer, ILEAVE|SMID, LRLTWO (+ TPBON), MX 0, into
// *out. The bitmap is handed over in place (no copy, for the benchmark's timed loop); it must
// hold at least one byte.
inline void kitEncodeInto(const Bitmap& bitmap, bool typicalPrediction, uint32_t stripeHeight,
                          std::vector<uint8_t>* out)
{
    out->clear();
    unsigned char* planes[1] = {const_cast<unsigned char*>(bitmap.bits.data())};
    jbg_enc_state state;
    jbg_enc_init(
        &state, bitmap.width, bitmap.height, 1, planes,
        [](unsigned char* start, size_t length, void* file) {
            auto* sink = static_cast<std::vector<uint8_t>*>(file);
            sink->insert(sink->end(), start, start + length);
        },
        out);
    jbg_enc_options(&state, JBG_ILEAVE | JBG_SMID, JBG_LRLTWO | (typicalPrediction ? JBG_TPBON : 0), stripeHeight, 0,
                    0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
}

inline std::vector<uint8_t> kitEncode(const Bitmap& bitmap, bool typicalPrediction, uint32_t stripeHeight)
{
    Bitmap copy = bitmap;
    copy.bits.resize(copy.bits.size() + 1); // JBIG-KIT wants a non-null plane even for 0 lines
    std::vector<uint8_t> out;
    kitEncodeInto(copy, typicalPrediction, stripeHeight, &out);
    return out;
}

// Decodes an entity with JBIG-KIT, handing it over `piece` bytes at a time (0: whole).
// Answers false when the decoder reports an error or does not finish.
inline bool kitDecode(const std::vector<uint8_t>& entity, size_t piece, Bitmap* image)
{
    jbg_dec_state state;
    jbg_dec_init(&state);
    std::vector<uint8_t> data = entity;
    size_t at = 0;
    int result = JBG_EAGAIN;
    while (at < data.size() && result == JBG_EAGAIN) {
        const size_t n = piece == 0 ? data.size() - at : std::min(piece, data.size() - at);
        size_t used = 0;
        result = jbg_dec_in(&state, data.data() + at, n, &used);
        at += used;
        if (result == JBG_EAGAIN && used != n)
            break;
    }
    bool ok = result == JBG_EOK;
    if (ok) {
        *image =
            Bitmap(static_cast<uint32_t>(jbg_dec_getwidth(&state)), static_cast<uint32_t>(jbg_dec_getheight(&state)));
        const unsigned char* pixels = jbg_dec_getimage(&state, 0);
        if (pixels != nullptr)
            memcpy(image->bits.data(), pixels, image->bits.size());
    }
    jbg_dec_free(&state);
    return ok;
}

} // namespace jbigtest
