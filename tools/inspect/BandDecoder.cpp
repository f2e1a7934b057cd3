/*
 * Checks and decodes one JBIG band payload. decodeBand reads the fixed header, compares it with
 * what the band announces, runs JBIG-KIT on the whole payload and then checks the padding after
 * the image. The first problem found ends the work and is reported with its offset in the payload;
 * the image is filled only on success.
 */
#include "tools/inspect/BandDecoder.h"

#include <cstdio>
#include <cstring>

// jbig.h has no extern "C" guard of its own.
extern "C" {
#include <jbig.h>
}

namespace inspect {

namespace {

constexpr size_t kBihSize = 20;

// Big-endian: bytes 00 00 13 88 give 5000. The casts come first because shifting a promoted byte
// by 24 could overflow a signed int.
uint32_t big32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Always returns false, so a check can report its problem and fail in one statement.
bool problemAt(std::string* problem, size_t* offset, size_t at, const std::string& text)
{
    *problem = text;
    *offset = at;
    return false;
}

} // namespace

bool readBih(const unsigned char* p, size_t length, Bih* bih)
{
    if (length < kBihSize)
        return false;
    bih->dl = p[0];
    bih->d = p[1];
    bih->p = p[2];
    bih->fill = p[3];
    bih->xd = big32(p + 4);
    bih->yd = big32(p + 8);
    bih->l0 = big32(p + 12);
    bih->mx = p[16];
    bih->my = p[17];
    bih->order = p[18];
    bih->options = p[19];
    return true;
}

// The length must be at least 20, which readBih ensures in decodeBand; a smaller one would wrap in
// the unsigned subtraction at the end.
bool checkBih(const Bih& bih, size_t length, unsigned width, unsigned lines, std::string* problem, size_t* offset)
{
    char text[160];
    if (bih.dl != 0 || bih.d != 0)
        return problemAt(problem, offset, 0, "JBIG header has resolution layers (DL/D not 0)");
    if (bih.p != 1)
        return problemAt(problem, offset, 2, "JBIG header announces " + std::to_string(bih.p) + " planes, expected 1");
    if (bih.xd != width) {
        snprintf(text, sizeof(text), "JBIG width %u, the band says %u", bih.xd, width);
        return problemAt(problem, offset, 4, text);
    }
    if (bih.yd != lines) {
        snprintf(text, sizeof(text), "JBIG height %u, the band says %u lines", bih.yd, lines);
        return problemAt(problem, offset, 8, text);
    }
    if (bih.l0 == 0)
        return problemAt(problem, offset, 12, "JBIG stripe height 0");
    if (bih.mx != 0 || bih.my != 0)
        return problemAt(problem, offset, 16, "JBIG header allows a moving adaptive pixel (MX/MY not 0)");
    if (bih.order != 0x03) {
        snprintf(text, sizeof(text), "JBIG order byte 0x%02x, expected 0x03", bih.order);
        return problemAt(problem, offset, 18, text);
    }
    // Clearing bit 0x08 lets 0x48 pass as 0x40, while any other difference fails.
    if ((bih.options & ~0x08u) != 0x40) {
        snprintf(text, sizeof(text), "JBIG options byte 0x%02x, expected 0x40 (or 0x48 with typical prediction)",
                 bih.options);
        return problemAt(problem, offset, 19, text);
    }
    if ((length - kBihSize) % 32) {
        snprintf(text, sizeof(text), "payload of %zu bytes: length - 20 is not a multiple of 32", length);
        return problemAt(problem, offset, length, text);
    }
    return true;
}

bool decodeBand(const unsigned char* payload, size_t length, unsigned width, unsigned lines,
                std::vector<unsigned char>* image, std::string* problem, size_t* offset)
{
    Bih bih;
    if (!readBih(payload, length, &bih))
        return problemAt(problem, offset, length, "payload shorter than the 20-byte JBIG header");
    if (!checkBih(bih, length, width, lines, problem, offset))
        return false;

    jbg_dec_state state;
    jbg_dec_init(&state);
    // The header was checked against the band, so the decoder never allocates more.
    jbg_dec_maxsize(&state, width, lines);
    size_t used = 0;
    // jbg_dec_in only reads the data it is given.
    const int result = jbg_dec_in(&state, const_cast<unsigned char*>(payload), length, &used);
    bool ok = true;
    if (result != JBG_EOK) {
        const char* why = result == JBG_EAGAIN ? "the JBIG image ends before its last line" : jbg_strerror(result);
        // JBG_EAGAIN means that the decoder used all its input and wants more, so the fault lies
        // at the payload's end; otherwise it is where decoding stopped.
        ok = problemAt(problem, offset, result == JBG_EAGAIN ? length : used, std::string("JBIG decoder: ") + why);
    } else if (jbg_dec_getwidth(&state) != width || jbg_dec_getheight(&state) != lines) {
        ok = problemAt(problem, offset, 0, "decoded image size differs from the band");
    } else {
        for (size_t i = used; i < length; ++i) {
            if (payload[i]) {
                ok = problemAt(problem, offset, i, "non-zero byte in the padding after the JBIG image");
                break;
            }
        }
    }
    if (ok) {
        const unsigned char* plane = jbg_dec_getimage(&state, 0);
        // The plane belongs to the decoder state, so it is copied before jbg_dec_free. Every path
        // after jbg_dec_init reaches that call.
        image->assign(plane, plane + jbg_dec_getsize(&state));
    }
    jbg_dec_free(&state);
    return ok;
}

} // namespace inspect
