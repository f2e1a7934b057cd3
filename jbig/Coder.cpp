#include "jbig/internal/Coder.h"

#include "jbig/internal/Output.h"
#include "jbig/internal/Template.h"

namespace {

// Per state byte s of a coded word w: the new entries of w (low half) and of w ^ 1, the
// other pixel value of the same context (high half), after a renormalisation; NMPS, NLPS and
// SWTCH of T.82 Table 24 folded into one load.
constexpr std::array<uint64_t, 241> buildUpdate()
{
    std::array<uint64_t, 241> update{};
    for (unsigned s = 0; s < 241; ++s) {
        if ((s & 0x7F) > 112)
            continue;
        // The next ST in both bytes (+0x8080 on a switch).
        const unsigned both = (s & 0x80) ? kJbigNmps[s] : kJbigNlps[s];
        const unsigned st = both & 0x7F;
        const bool selfMps = ((s & 0x80) != 0) != ((both & 0x8080) != 0);
        const unsigned self = st | (selfMps ? 0x80 : 0);
        const unsigned other = st | (selfMps ? 0 : 0x80);
        update[s] = jbigWordState(self) | (static_cast<uint64_t>(jbigWordState(other)) << 32);
    }
    return update;
}
static constexpr std::array<uint64_t, 241> kUpdate = buildUpdate();

// Complete bytes C holds before they go through BYTEOUT together, with the one that fills it.
// On dense halftone a byte completes every few symbols, at no predictable one: the branch
// out of the coding loop is taken (and mispredicted) that much less often. 19 bits, five
// bytes and a carry fit in the 64 bits of C. The output is the same, carries included: a
// carry into a held byte is the one BYTEOUT would have passed on to BUFFER later.
constexpr int32_t kHeldBytes = 4;

// The coder registers and the output position as locals for the duration of one line.
struct Coder {
    JbigEncoder* encoder;
    uint32_t A;
    uint64_t C;
    int32_t CT;
    uint32_t held; // complete bytes in C
    uint32_t SC;
    uint8_t BUFFER;
    uint32_t pendingZeros;
    uint8_t* out;
    uint32_t room;
    uint32_t* entries; // the context states, one entry per context word

    explicit Coder(JbigEncoder* e)
        : encoder(e), A(e->A), C(e->C), CT(e->CT), held(e->heldBytes), SC(e->SC), BUFFER(e->BUFFER),
          pendingZeros(e->pendingZeros), out(e->outputPointer), room(e->outputRoom), entries(e->contextStates)
    {
    }

    void store() const
    {
        encoder->A = A;
        encoder->C = C;
        encoder->CT = CT;
        encoder->heldBytes = held;
        encoder->SC = SC;
        encoder->BUFFER = BUFFER;
        encoder->pendingZeros = pendingZeros;
        encoder->outputPointer = out;
        encoder->outputRoom = room;
    }

    __attribute__((noinline)) void newBuffer()
    {
        encoder->outputPointer = out;
        encoder->outputRoom = room;
        jbigNewOutputBuffer(encoder);
        out = encoder->outputPointer;
        room = encoder->outputRoom;
    }

    inline void put(uint8_t byte)
    {
        if (room == 0)
            newBuffer();
        *out++ = byte;
        --room;
    }

    // Zero bytes wait for a non-zero one; those still waiting when the stripe ends are left out.
    inline void emit(uint8_t byte)
    {
        if (byte == 0) {
            ++pendingZeros;
            return;
        }
        for (; pendingZeros != 0; --pendingZeros)
            put(0x00);
        put(byte);
    }

    // BYTEOUT of the byte T (above 0xFF: with a carry) with the escaping of the stripe data
    // folded in: every 0xFF is followed by 0x00.
    void byteOut(uint32_t T)
    {
        if (T > 0xFF) {
            const uint8_t carried = static_cast<uint8_t>(BUFFER + 1);
            emit(carried);
            if (carried == kJbigMarkerEsc)
                put(kJbigMarkerStuff);
            for (; SC != 0; --SC)
                emit(0x00);
            BUFFER = static_cast<uint8_t>(T);
        } else if (T == 0xFF) {
            ++SC;
        } else {
            emit(BUFFER);
            for (; SC != 0; --SC) {
                emit(kJbigMarkerEsc);
                put(kJbigMarkerStuff);
            }
            BUFFER = static_cast<uint8_t>(T);
        }
    }

    // The registers A, C and CT as locals of a coding loop, so that they stay in registers;
    // ct counts the shifts until C is full, CT plus 8 for each byte it can still hold. In this
    // order the fields fill 16 bytes, passed and answered in two registers.
    struct Registers {
        uint64_t c;
        uint32_t a;
        int32_t ct;
    };
    Registers load() const { return {C, A, CT + 8 * (kHeldBytes - static_cast<int32_t>(held))}; }
    void save(const Registers& r)
    {
        A = r.a;
        C = r.c;
        // CT is above 8 only for the first byte of a stripe, with no byte held.
        const int32_t free = (r.ct - 1) / 8 < kHeldBytes ? (r.ct - 1) / 8 : kHeldBytes;
        CT = r.ct - 8 * free;
        held = static_cast<uint32_t>(kHeldBytes - free);
    }

    // The complete bytes of C, oldest first, through BYTEOUT; `partial` bits of the byte
    // being formed stay above the 19 bits of C.
    void release(uint64_t& c, uint32_t count, int32_t partial)
    {
        if (count == 0)
            return; // a carry above the partial bits is BUFFER's, as in BYTEOUT
        const int32_t base = 19 + partial;
        for (uint32_t i = count; i-- != 0;) {
            const uint32_t T = static_cast<uint32_t>(c >> (base + 8 * static_cast<int32_t>(i)));
            byteOut(i + 1 == count ? T : T & 0xFF);
        }
        c &= (uint64_t{1} << base) - 1;
    }

    // RENORME, `shift` steps at once, where C runs full: its bytes go out.
    __attribute__((noinline)) void renormaliseWithBytes(Registers& r, int32_t shift)
    {
        while (shift >= r.ct) {
            r.c <<= r.ct;
            shift -= r.ct;
            release(r.c, kHeldBytes + 1, 0);
            r.ct = 8 * (kHeldBytes + 1);
        }
        r.c <<= shift;
        r.ct -= shift;
    }

    // RENORME for A < 0x8000 (and not 0): the shift that brings A to 0x8000 or above.
    __attribute__((always_inline)) inline void renormalise(Registers& r)
    {
        const int32_t shift = __builtin_clz(r.a) - 16;
        r.a <<= shift;
        if (__builtin_expect(shift < r.ct, 1)) {
            r.c <<= shift;
            r.ct -= shift;
        } else {
            // Through a copy: the registers of the caller's loop must not have their address taken.
            Registers copy = r;
            renormaliseWithBytes(copy, shift);
            r = copy;
        }
    }

    // The bytes held in C through BYTEOUT, as at the end of a stripe.
    void releaseHeld()
    {
        release(C, held, 8 - CT);
        held = 0;
    }

    // ENCODE of T.82 for one context word. One subtraction tells the common case: an MPS
    // that leaves A at 0x8000 or above changes nothing else (an LPS entry carries bit 23, which
    // makes the difference negative). Otherwise the conditional exchange is taken by the MPS
    // when A has fallen below LSZ and by the LPS when it has not, both entries of the context
    // move on, and A is renormalised in one shift.
    __attribute__((always_inline)) inline void step(uint32_t word, Registers& r)
    {
        const uint32_t e = entries[word];
        const uint32_t fast = r.a - (e & 0xFFFFFF);
        if (__builtin_expect(static_cast<int32_t>(fast) >= 0x8000, 1)) {
            r.a = fast;
            return;
        }
        const uint32_t lsz = e & 0xFFFF;
        const uint32_t rest = r.a - lsz;
        const uint32_t mps = ((e >> 23) & 1) ^ 1;
        // Branch-free from here: the outcome of a renormalising symbol is hard to predict.
        const uint32_t exchange = static_cast<uint32_t>(rest < lsz) ^ mps ^ 1;
        const uint32_t mask = 0u - exchange;
        r.c += rest & mask;
        r.a = (lsz & mask) | (rest & ~mask);
        const uint64_t u = kUpdate[e >> 24];
        entries[word] = static_cast<uint32_t>(u);
        entries[word ^ 1] = static_cast<uint32_t>(u >> 32);
        renormalise(r);
    }

    // Pixels x0 .. x0+count-1 of the current line, their context words formed on the way from
    // windows of the two lines (see jbigLineWindow).
    __attribute__((always_inline)) inline void encodePixels(uint64_t up, uint64_t low, uint32_t count, Registers& r)
    {
        for (uint32_t i = 0; i < count; ++i) {
            step(static_cast<uint32_t>(((up >> 53) & 0x7E0) | (low >> 59)), r);
            up <<= 1;
            low <<= 1;
        }
    }

    // A whole group, unrolled: the word of pixel i is a fixed shift of the two windows.
    __attribute__((always_inline)) inline void encodeGroup(uint64_t up, uint64_t low, Registers& r)
    {
#pragma GCC unroll 32
        for (uint32_t i = 0; i < kJbigGroupPixels; ++i)
            step(static_cast<uint32_t>(((up >> (53 - i)) & 0x7E0) | ((low >> (59 - i)) & 0x1F)), r);
    }

    // encodeZeros from registers passed by value, so that those of the caller's loop stay in
    // registers.
    __attribute__((noinline)) Registers encodeZerosFrom(uint32_t count, Registers r)
    {
        encodeZeros(count, r);
        return r;
    }

    // The word 0 (pixel 0 in context 0) coded `count` times, in as few steps as the
    // renormalisations allow; the result is that of coding it one by one.
    void encodeZeros(uint32_t count, Registers& r)
    {
        while (count != 0) {
            const uint32_t s = entries[0] >> 24;
            const uint32_t lsz = kJbigLsz[s];
            if (s & 0x80) {
                const uint64_t all = static_cast<uint64_t>(count) * lsz;
                if (r.a >= 0x8000 + all) {
                    r.a -= static_cast<uint32_t>(all);
                    return;
                }
                // k codings keep A at 0x8000 or above and change nothing else; the (k+1)-th renormalises.
                const uint32_t k = (r.a - 0x8000) / lsz;
                r.a -= (k + 1) * lsz;
                if (r.a < lsz) {
                    r.c += r.a;
                    r.a = lsz;
                }
                const uint64_t u = kUpdate[s];
                entries[0] = static_cast<uint32_t>(u);
                entries[1] = static_cast<uint32_t>(u >> 32);
                renormalise(r);
                count -= k + 1;
            } else {
                step(0, r); // an LPS
                --count;
            }
        }
    }
};

// The first set pixel of a line in internal form from pixel `from` on, looked for up to the
// word that holds pixel `last`; a position past `last` when there is none.
inline int64_t firstSetPixel(const uint64_t* line, uint32_t from, uint32_t last)
{
    uint32_t k = from >> 6;
    uint64_t word = line[k] & (~uint64_t{0} >> (from & 63));
    while (word == 0) {
        if (++k > (last >> 6))
            return static_cast<int64_t>(last) + 1;
        word = line[k];
    }
    return static_cast<int64_t>(k) * 64 + __builtin_clzll(word);
}

// The number of left-out groups from x0 on, x0's own among them. Past x0's group, the group
// at x stays left out while it is whole and no pixel is set above from x0 + 34 to x + 33 nor
// here from x0 + 32 to x + 31: the first set pixels of the two lines, found a word at a
// time, end the run.
__attribute__((noinline)) uint32_t leftOutRun(const uint64_t* upper, const uint64_t* lower, uint32_t x0, uint32_t width)
{
    const int64_t above = firstSetPixel(upper, x0 + 34, width + 1);
    const int64_t here = firstSetPixel(lower, x0 + 32, width - 1);
    int64_t last = static_cast<int64_t>(width) - kJbigGroupPixels; // the last group start allowed
    if (above - 34 < last)
        last = above - 34;
    if (here - 32 < last)
        last = here - 32;
    return last < x0 ? 1 : 1 + static_cast<uint32_t>((last - x0) / kJbigGroupPixels);
}

} // namespace

void jbigCodeLine(JbigEncoder* encoder)
{
    Coder coder(encoder);
    Coder::Registers r = coder.load();
    const bool prediction = encoder->typicalPrediction == 1;
    if (prediction) {
        const uint32_t pseudoPixel = encoder->lineTypical == encoder->previousLineTypical ? 1 : 0;
        coder.step(kJbigTypicalPredictionContext * 2 + pseudoPixel, r);
    }
    if (prediction && encoder->lineTypical) {
        coder.save(r);
        coder.store();
        return;
    }
    const uint32_t width = encoder->imageWidth;
    const uint64_t* upper = encoder->previousLine;
    const uint64_t* lower = encoder->currentLine;
    const uint32_t lead = width < kJbigLeadPixels ? width : kJbigLeadPixels;
    coder.encodePixels(jbigLineWindow(upper, -3), jbigLineWindow(lower, -4), lead, r);
    uint32_t zeros = 0; // pixels of left-out groups not yet coded
    for (uint32_t x0 = kJbigLeadPixels; x0 < width; x0 += kJbigGroupPixels) {
        const uint32_t n = (width - x0) < kJbigGroupPixels ? (width - x0) : kJbigGroupPixels;
        const uint64_t up = jbigLineWindow(upper, static_cast<int32_t>(x0) - 3);
        const uint64_t low = jbigLineWindow(lower, static_cast<int32_t>(x0) - 4);
        if (jbigGroupLeftOut(up, low, n)) {
            const uint32_t groups = leftOutRun(upper, lower, x0, width);
            zeros += groups * kJbigGroupPixels;
            x0 += (groups - 1) * kJbigGroupPixels;
            continue;
        }
        if (zeros != 0) {
            r = coder.encodeZerosFrom(zeros, r);
            zeros = 0;
        }
        if (n == kJbigGroupPixels) {
            coder.encodeGroup(up, low, r);
        } else {
            coder.encodePixels(up, low, n, r);
        }
    }
    if (zeros != 0)
        r = coder.encodeZerosFrom(zeros, r);
    coder.save(r);
    coder.store();
}

void jbigReleaseHeldBytes(JbigEncoder* encoder)
{
    Coder coder(encoder);
    coder.releaseHeld();
    coder.store();
}
