// The encoder's life cycle, image start (BIH), the line and stripe loop with typical
// prediction, and the stripe end.
#include "jbig/internal/Encoder.h"

#include <cstdio>
#include <cstring>

#include "jbig/internal/Coder.h"
#include "jbig/internal/Output.h"
#include "jbig/internal/Template.h"

namespace {

// BIH order and option bits (T.82).
constexpr uint8_t kOrderIleaveSmid = 0x03;
constexpr uint8_t kOptionLrltwo = 0x40;
constexpr uint8_t kOptionTpbon = 0x08;

void putBigEndian32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// The line's words, the spare ones and the guard word the template may read past its end.
void clearLine(uint64_t* line, uint32_t width)
{
    // For 100 pixels that is 2 words and 24 spare bytes, 40 in all; the width must not exceed
    // maxWidth, which sized the buffers.
    memset(line, 0, ((width + 63) / 64) * 8 + 24);
}

// INITENC for a stripe. The context states carry over (ESC SDNORM), and the first byte the
// coder forms belongs to no stripe: it goes to the discard slot.
void openStripe(JbigEncoder* encoder)
{
    encoder->A = 0x10000;
    encoder->C = 0;
    encoder->CT = 11;
    encoder->heldBytes = 0;
    encoder->SC = 0;
    encoder->pendingZeros = 0;
    // The real output position is put aside. With a room of 0, the first byte Coder::put writes
    // has to go through jbigNewOutputBuffer.
    encoder->savedOutputPointer = encoder->outputPointer;
    encoder->savedOutputRoom = encoder->outputRoom;
    encoder->outputPointer = encoder->discardSlot;
    encoder->outputRoom = 0;
    encoder->outputMode = 1;
}

void codeLine(JbigEncoder* encoder)
{
    const uint32_t width = encoder->imageWidth;
    uint32_t checksum = 0;
    if (encoder->inputLine != nullptr) {
        checksum = jbigConvertLine(encoder);
    } else {
        clearLine(encoder->currentLine, width);
    }
    encoder->lineChecksum = checksum;

    uint8_t typical = 0;
    // Equal checksums only make the full comparison worth its time; memcmp decides. The first line
    // skips the checksum test, since jbigImageBegin clears the previous line but sets no checksum
    // for it.
    if (encoder->typicalPrediction == 1 && (encoder->linesCoded == 0 || checksum == encoder->previousLineChecksum)) {
        typical = memcmp(encoder->previousLine, encoder->currentLine, ((width + 63) / 64) * 8) == 0;
    }
    encoder->lineTypical = typical;

    // Reads lineTypical against previousLineTypical, so this line's flag must be set before the
    // call and moved to the previous one only after it.
    jbigCodeLine(encoder);

    if (encoder->inputLine != nullptr)
        encoder->inputLine += encoder->inputStride;
    ++encoder->linesCoded;
    // The two buffers trade places instead of being copied; the older line's is overwritten by the
    // next line.
    uint64_t* oldPrevious = encoder->previousLine;
    encoder->previousLine = encoder->currentLine;
    encoder->currentLine = oldPrevious;
    encoder->previousLineChecksum = encoder->lineChecksum;
    encoder->previousLineTypical = encoder->lineTypical;
}

void freeBuffers(JbigEncoder* encoder)
{
    // Frees through lineBlocks because previousLine and currentLine point one word into the blocks
    // and swap with every line.
    for (uint64_t*& block : encoder->lineBlocks) {
        jbigFree(block);
        block = nullptr;
    }
}

} // namespace

// An encoder is used in the order jbigImageBegin, jbigImageAddLines, jbigImageEnd,
// jbigEncoderDestroy. callbackContext is kept as a bare pointer and not freed here, so it must
// stay valid while output is still being written.
JbigEncoder* jbigEncoderCreate(uint32_t maxWidth, uint32_t options, JbigWriteCallback writeCallback,
                               void* callbackContext)
{
    auto* encoder = static_cast<JbigEncoder*>(jbigAlloc(sizeof(JbigEncoder), true));
    // Running out of memory shows as a zero length, which the caller reports.
    if (encoder == nullptr)
        return nullptr;
    encoder->callbackContext = callbackContext;
    encoder->writeCallback = writeCallback;
    encoder->typicalPrediction = (options & kJbigOptionNoTypicalPrediction) ? 0 : 1;
    encoder->maxWidth = maxWidth;

    // Internal line form: ceil(width/64) words plus three spare ones; one more zero word in
    // front lets the template read left of column 0 without a test.
    const size_t words = (static_cast<size_t>(maxWidth) + 63) / 64 + 3;
    for (unsigned index = 0; index < 2; ++index) {
        encoder->lineBlocks[index] = static_cast<uint64_t*>(jbigAlloc((words + 1) * sizeof(uint64_t), true));
        if (encoder->lineBlocks[index] == nullptr) {
            freeBuffers(encoder);
            jbigFree(encoder);
            return nullptr;
        }
    }
    encoder->previousLine = encoder->lineBlocks[0] + 1;
    encoder->currentLine = encoder->lineBlocks[1] + 1;
    return encoder;
}

int jbigImageBegin(JbigEncoder* encoder, const JbigImageSize* size, uint32_t stripeHeight)
{
    encoder->imageWidth = size->width;
    encoder->imageHeight = size->height;
    encoder->stripeHeight = stripeHeight;
    encoder->linesLeft = 0;
    encoder->inputLine = nullptr;
    encoder->inputStride = 0;
    encoder->linesCoded = 0;
    encoder->stripeLineCount = 0;
    encoder->outputPointer = nullptr;
    encoder->outputSize = 0;
    encoder->outputRoom = 0;
    encoder->outputMode = 0;
    encoder->previousLineTypical = 0;
    // The buffers hold no wider line, and a stripe of 0 lines would never end.
    encoder->imageRefused = (size->width > encoder->maxWidth || stripeHeight == 0) ? 1 : 0;
    if (encoder->imageRefused)
        return -1;

    // The first line is coded, and compared for typical prediction, against an all-zero line above
    // it; a former image's last line must not show through.
    clearLine(encoder->previousLine, size->width);

    uint8_t bih[20];
    bih[0] = 0; // DL
    bih[1] = 0; // D
    bih[2] = 1; // P
    bih[3] = 0;
    putBigEndian32(bih + 4, size->width);
    putBigEndian32(bih + 8, size->height);
    putBigEndian32(bih + 12, stripeHeight);
    bih[16] = 0; // MX: the adaptive pixel stays where it is
    bih[17] = 0; // MY
    bih[18] = kOrderIleaveSmid;
    // 0x40 without typical prediction, 0x48 with it. The bit must agree with jbigCodeLine, which
    // codes one more pixel per line when prediction is on.
    bih[19] = static_cast<uint8_t>(kOptionLrltwo | (encoder->typicalPrediction == 1 ? kOptionTpbon : 0));
    jbigWriteBytes(encoder, bih, sizeof bih);

    // Done once per image, not in openStripe, because the states learned in one stripe serve the
    // next.
    for (unsigned context = 0; context < 1024; ++context)
        jbigSetContextState(encoder, context, kJbigInitialContextState);
    return 0;
}

// Cuts the lines into stripes: 600 lines at a stripe height of 256 run as 256, 256 and 88. The
// last stripe stays open with stripeLineCount at 88, for a further call to fill or jbigImageEnd to
// close. When lines is null, count blank lines are coded.
int jbigImageAddLines(JbigEncoder* encoder, const uint8_t* lines, uint32_t count, uint32_t stride)
{
    if (encoder->imageRefused)
        return -1;
    encoder->inputLine = lines;
    encoder->inputStride = stride;
    encoder->linesLeft = count;
    while (encoder->linesLeft != 0) {
        if (encoder->stripeLineCount == 0)
            openStripe(encoder);
        uint32_t n = encoder->stripeHeight - encoder->stripeLineCount;
        if (n > encoder->linesLeft)
            n = encoder->linesLeft;
        encoder->linesLeft -= n;
        encoder->stripeLineCount += n;
        for (uint32_t i = 0; i < n; ++i)
            codeLine(encoder);
        if (encoder->stripeLineCount == encoder->stripeHeight) {
            jbigStripeEnd(encoder);
            encoder->stripeLineCount = 0;
        }
    }
    return 0;
}

void jbigStripeEnd(JbigEncoder* encoder)
{
    // Has to come first: C may hold several complete bytes, and the cast to 32 bits below would
    // lose them.
    jbigReleaseHeldBytes(encoder);
    uint32_t C = static_cast<uint32_t>(encoder->C);
    // Picks a value within C .. C + A - 1 that ends in many zero bits, so that fewer bytes are
    // needed. With C = 0x12345 and A = 0x9000 the upper end 0x1B344 gives T = 0x10000, below C, so
    // 0x18000 is taken.
    const uint32_t T = (C + encoder->A - 1) & 0xFFFF0000u;
    C = (T < C) ? T + 0x8000 : T;
    C <<= encoder->CT;
    const uint8_t F1 = static_cast<uint8_t>(C >> 19);
    const uint8_t F2 = static_cast<uint8_t>(C >> 11);
    const bool finalBytes = F1 != 0 || F2 != 0;
    // After the shift a carry sits in bit 27. It adds 1 to BUFFER and turns the SC waiting 0xFF
    // bytes into 0x00: BUFFER 0x3F with SC 2 goes out as 40 00 00, but without a carry as 3F FF 00
    // FF 00.
    if (C > 0x7FFFFFF) {
        const uint8_t carried = static_cast<uint8_t>(encoder->BUFFER + 1);
        jbigEmitByte(encoder, carried);
        if (carried == kJbigMarkerEsc)
            jbigEmitStuff(encoder);
        // With no final byte to follow, these zeros would end the stripe and be left out anyway.
        if (finalBytes)
            for (; encoder->SC != 0; --encoder->SC)
                jbigEmitByte(encoder, 0x00);
    } else {
        jbigEmitByte(encoder, encoder->BUFFER);
        for (; encoder->SC != 0; --encoder->SC) {
            jbigEmitByte(encoder, kJbigMarkerEsc);
            jbigEmitStuff(encoder);
        }
    }
    if (finalBytes) {
        // Goes out even when it is 0, since a non-zero F2 must keep its place behind it.
        jbigEmitByte(encoder, F1);
        if (F1 == kJbigMarkerEsc)
            jbigEmitStuff(encoder);
        if (F2 != 0) {
            jbigEmitByte(encoder, F2);
            if (F2 == kJbigMarkerEsc)
                jbigEmitStuff(encoder);
        }
    }
    // Trailing zeros are dropped before the marker, as a T.82 decoder supplies zeros past the end
    // of the data. The marker's ESC gets no stuffed 0x00, which would make it read as data.
    jbigDropPendingZeros(encoder);
    jbigPutByte(encoder, kJbigMarkerEsc);
    jbigPutByte(encoder, kJbigMarkerSdnorm);
}

void jbigImageEnd(JbigEncoder* encoder)
{
    if (encoder->imageRefused)
        return;
    // Only a stripe cut short is still open here; jbigImageAddLines has already ended a full one,
    // and a second end marker must not follow.
    if (encoder->stripeLineCount != 0) {
        jbigStripeEnd(encoder);
        encoder->stripeLineCount = 0;
    }
    jbigFlushOutput(encoder);
}

void jbigEncoderDestroy(JbigEncoder* encoder)
{
    if (encoder == nullptr)
        return;
    freeBuffers(encoder);
    jbigFree(encoder);
}
