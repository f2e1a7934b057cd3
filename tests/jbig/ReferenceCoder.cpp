/*
 * Turns one line of the encoder's bitmap into QM-coded output in two separate steps. The first
 * reads the current and previous lines and fills the caller's line buffer with context words,
 * leaving the encoder untouched. The second takes those words in the same order and feeds each to
 * the arithmetic coder, which changes A, C, CT and the context states and passes finished bytes on
 * through the carry handling. Both must agree on the group layout, because left-out groups have no
 * words.
 */
#include "tests/jbig/ReferenceCoder.h"

#include "jbig/internal/Coder.h"
#include "jbig/internal/Output.h"
#include "jbig/internal/Template.h"

void jbigTemplateWords(const JbigEncoder* encoder, JbigReferenceLine* line)
{
    const uint32_t width = encoder->imageWidth;
    const bool prediction = encoder->typicalPrediction == 1;
    const uint64_t* upper = encoder->previousLine;
    const uint64_t* lower = encoder->currentLine;
    const uint32_t groups =
        width > kJbigLeadPixels ? (width - kJbigLeadPixels + kJbigGroupPixels - 1) / kJbigGroupPixels : 0;
    line->words.assign(width + 1, 0);
    line->groupFlags.assign(groups / 2 + 1, 0);
    // A typical line codes the pseudo-pixel alone, so its pixel words are built but not coded.
    line->symbolCount = prediction && encoder->lineTypical ? 1 : width + (prediction ? 1 : 0);
    // With prediction off, out starts at index 0 and the first pixel overwrites this entry.
    line->words[0] = static_cast<uint16_t>(kJbigTypicalPredictionContext * 2 +
                                           (encoder->lineTypical == encoder->previousLineTypical ? 1 : 0));
    uint16_t* out = line->words.data() + (prediction ? 1 : 0);

    const uint32_t lead = width < kJbigLeadPixels ? width : kJbigLeadPixels;
    // The windows start 3 and 4 columns to the left, so a word holds columns x-3 to x+2 above and
    // x-4 to x below, pixel x itself in bit 0.
    const uint64_t leadUp = jbigLineWindow(upper, -3);
    const uint64_t leadLow = jbigLineWindow(lower, -4);
    for (uint32_t i = 0; i < lead; ++i)
        *out++ = jbigTemplateWord(leadUp, leadLow, i);

    // Groups of 32 pixels from column 5 on, from one window of each line; left-out groups are
    // flagged 0 and leave no words.
    uint64_t* flags = line->groupFlags.data();
    uint64_t flagPair = 0;
    uint32_t group = 0;
    for (uint32_t x0 = kJbigLeadPixels; x0 < width; x0 += kJbigGroupPixels, ++group) {
        const uint32_t n = (width - x0) < kJbigGroupPixels ? (width - x0) : kJbigGroupPixels;
        const uint64_t up = jbigLineWindow(upper, static_cast<int32_t>(x0) - 3);
        const uint64_t low = jbigLineWindow(lower, static_cast<int32_t>(x0) - 4);
        uint64_t flag = 1;
        if (jbigGroupLeftOut(up, low, n)) {
            flag = 0;
        } else {
            for (uint32_t i = 0; i < n; ++i)
                out[i] = jbigTemplateWord(up, low, i);
            out += n;
        }
        if ((group & 1) == 0) {
            flagPair = flag << 32;
        } else {
            flags[group >> 1] = flagPair | flag;
        }
    }
    // An odd group count leaves the last flag unpaired: at width 70 the 65 pixels after the lead
    // make 3 groups, and group 2 is stored here.
    if (group & 1)
        flags[group >> 1] = flagPair;
}

namespace {

// BYTEOUT: a byte that may still take a carry waits in BUFFER, 0xFF bytes are counted in SC.
void byteOut(JbigEncoder* e)
{
    const uint32_t T = static_cast<uint32_t>(e->C >> 19);
    // Bit 8 of T is the carry: 0x101 adds 1 to BUFFER, turns the counted 0xFF bytes into 0x00 and
    // leaves 0x01 waiting.
    if (T > 0xFF) {
        const uint8_t carried = static_cast<uint8_t>(e->BUFFER + 1);
        jbigEmitByte(e, carried);
        if (carried == kJbigMarkerEsc)
            jbigEmitStuff(e);
        for (; e->SC != 0; --e->SC)
            jbigEmitByte(e, 0x00);
        e->BUFFER = static_cast<uint8_t>(T);
    } else if (T == 0xFF) {
        ++e->SC;
    } else {
        jbigEmitByte(e, e->BUFFER);
        for (; e->SC != 0; --e->SC) {
            jbigEmitByte(e, kJbigMarkerEsc);
            jbigEmitStuff(e);
        }
        e->BUFFER = static_cast<uint8_t>(T);
    }
    e->C &= 0x7FFFF;
}

// ENCODE of one pixel in one context, the state read from and written back to the encoder's
// per-word entries in the form jbigSetContextState keeps.
void encode(JbigEncoder* e, unsigned context, unsigned pixel)
{
    const uint16_t state = jbigContextState(e, context);
    unsigned st = state & 0x7F;
    unsigned mps = (state & 0x80) ? 0 : 1; // the low byte is pixel 0's: 0x80 when 0 is the MPS
    const JbigProbabilityRow& row = kJbigProbabilityTable[st];
    e->A -= row.lsz;
    if (pixel != mps) {
        // The less probable symbol takes the smaller part: with A 0x8000 and lsz 0x5A1D, 0x25E3 is
        // left, so C stays and A remains 0x25E3.
        if (e->A >= row.lsz) {
            e->C += e->A;
            e->A = row.lsz;
        }
        if (row.swtch)
            mps ^= 1;
        st = row.nlps;
    } else {
        // No renormalisation is due, so the context keeps its state.
        if (e->A >= 0x8000)
            return;
        if (e->A < row.lsz) {
            e->C += e->A;
            e->A = row.lsz;
        }
        st = row.nmps;
    }
    // State 5 with MPS 1 gives 0x05 for pixel 0 and 0x85 for pixel 1, packed as 0x8505.
    const unsigned forZero = st | (mps == 0 ? 0x80 : 0);
    const unsigned forOne = st | (mps == 1 ? 0x80 : 0);
    jbigSetContextState(e, context, static_cast<uint16_t>(forOne << 8 | forZero));
    do {
        e->A <<= 1;
        e->C <<= 1;
        if (--e->CT == 0) {
            byteOut(e);
            e->CT = 8;
        }
    } while (e->A < 0x8000);
}

void encodeWord(JbigEncoder* e, uint16_t word)
{
    encode(e, word >> 1, word & 1);
}

} // namespace

void jbigCodeWords(JbigEncoder* encoder, const JbigReferenceLine& line)
{
    jbigReleaseHeldBytes(encoder);
    const uint16_t* word = line.words.data();
    uint32_t remaining = line.symbolCount;
    const uint32_t lead = kJbigLeadPixels + (encoder->typicalPrediction == 1 ? 1 : 0);
    for (uint32_t i = 0; i < lead && remaining != 0; ++i, --remaining)
        encodeWord(encoder, *word++);
    for (uint32_t group = 0; remaining != 0; ++group) {
        const uint32_t n = remaining < kJbigGroupPixels ? remaining : kJbigGroupPixels;
        // The cast drops the other group's flag, which an odd group would otherwise still see in
        // the high half.
        const bool stored = static_cast<uint32_t>(line.groupFlags[group >> 1] >> ((group & 1) ? 0 : 32)) != 0;
        for (uint32_t i = 0; i < n; ++i)
            encodeWord(encoder, stored ? *word++ : 0);
        remaining -= n;
    }
}
