// Internal to jbig/: the image encoder behind bnd_Compress. JBIG1 (ITU-T T.82) bi-level
// images in one fixed profile: one plane, one layer, two-line template with the adaptive
// pixel fixed, optional typical prediction (TPBON), order ILEAVE|SMID, stripes ended with
// ESC SDNORM.
//
// All encoder and coder state lives in the JbigEncoder record, so independent encoders may
// run on different threads at the same time.
#pragma once

#include <cstdint>

// Called when the encoder needs room (*bufferSize is then the full size of the buffer it
// fills, or 0 with a null pointer before the first buffer) and once at image end with the
// bytes written into the last buffer. For room it must return a fresh buffer and its size.
typedef void (*JbigWriteCallback)(void* context, uint8_t** bufferPointer, uint32_t* bufferSize);

struct JbigImageSize {
    uint32_t width;
    uint32_t height;
};

// Bit 0 of the encoder options: set turns typical prediction off.
enum : uint32_t { kJbigOptionNoTypicalPrediction = 1 };

struct JbigEncoder {
    void* callbackContext;
    uint32_t imageWidth;
    uint32_t imageHeight;
    uint32_t stripeHeight;
    JbigWriteCallback writeCallback;
    int32_t typicalPrediction;
    uint64_t* previousLine; // line y-1, internal form
    uint64_t* currentLine;  // line y, internal form
    uint32_t A;
    // The C register (19 bits, then the 8 - CT bits of the byte being formed) with, above it,
    // the heldBytes complete bytes not yet passed to BYTEOUT, oldest on top, and a carry above
    // those: bytes go out in batches (Coder.cpp). CT: shifts until the next byte is complete.
    uint64_t C;
    int32_t CT;
    uint32_t heldBytes;
    uint32_t SC;
    uint8_t BUFFER;
    const uint8_t* inputLine; // null: the lines are blank
    uint32_t inputStride;
    uint32_t linesLeft;
    uint32_t linesCoded;
    uint32_t stripeLineCount; // 0: no stripe open
    uint8_t* outputPointer;
    uint32_t outputSize;
    uint32_t outputRoom;
    int32_t outputMode; // 0 normal, 1 stripe just opened, 2 discard slot in use
    uint8_t discardSlot[4];
    uint8_t* savedOutputPointer;
    uint32_t savedOutputRoom;
    uint32_t lineChecksum;
    uint32_t previousLineChecksum;
    uint8_t lineTypical;
    uint8_t previousLineTypical;
    // Probability state per context word w = CX * 2 + PIX (so two entries per context, kept
    // in step): LSZ of the state in bits 0-15, bit 23 set when PIX is the context's LPS, and
    // the state byte for PIX in bits 24-31 (ST, plus 0x80 when PIX is the MPS). One load
    // gives what coding a symbol needs; A minus the low 24 bits stays at 0x8000 or above
    // exactly for an MPS that needs no renormalisation.
    uint32_t contextStates[2048];
    // Set at creation: the widest image the buffers hold, and the heap blocks behind the
    // two line buffers (each line pointer sits one zero guard word into its block).
    uint32_t maxWidth;
    uint64_t* lineBlocks[2];
    // Zero bytes of the stripe data held back: trailing ones are left out of a stripe.
    uint32_t pendingZeros;
    // Set when the current image cannot be coded (wider than maxWidth); lines are refused.
    int32_t imageRefused;
};

JbigEncoder* jbigEncoderCreate(uint32_t maxWidth, uint32_t options, JbigWriteCallback writeCallback,
                               void* callbackContext);
// Answers 0; non-zero when the width exceeds the encoder's maxWidth or the stripe height is 0
// (no lines are coded then).
int jbigImageBegin(JbigEncoder* encoder, const JbigImageSize* size, uint32_t stripeHeight);
// lines: first line, packed MSB first, ceil(width/8) bytes each; null codes blank lines.
int jbigImageAddLines(JbigEncoder* encoder, const uint8_t* lines, uint32_t count, uint32_t stride);
void jbigImageEnd(JbigEncoder* encoder);
void jbigEncoderDestroy(JbigEncoder* encoder);

// FLUSH of the stripe's coder (T.82), its trailing zero bytes left out, then ESC SDNORM.
void jbigStripeEnd(JbigEncoder* encoder);
