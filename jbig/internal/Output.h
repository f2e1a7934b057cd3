// Internal to jbig/: the output-buffer protocol (every byte leaves the encoder through the
// write callback) and the heap blocks of the encoder and the band compressor.
#pragma once

#include <cstddef>

#include "jbig/internal/Encoder.h"

void jbigNewOutputBuffer(JbigEncoder* encoder);
void jbigWriteBytes(JbigEncoder* encoder, const uint8_t* bytes, uint32_t length);
// Hands the bytes of the last buffer to the callback at image end.
void jbigFlushOutput(JbigEncoder* encoder);

// The output rule: ask for room only when none is left.
inline void jbigPutByte(JbigEncoder* encoder, uint8_t byte)
{
    if (encoder->outputRoom == 0)
        jbigNewOutputBuffer(encoder);
    *encoder->outputPointer++ = byte;
    --encoder->outputRoom;
}

// Zero bytes of the stripe data are held back until a non-zero byte follows: the decoder
// reads missing bytes at the end of a stripe as 0, so trailing ones are left out.
void jbigPutPendingZeros(JbigEncoder* encoder);

inline void jbigEmitByte(JbigEncoder* encoder, uint8_t byte)
{
    if (byte == 0) {
        ++encoder->pendingZeros;
        return;
    }
    if (encoder->pendingZeros != 0)
        jbigPutPendingZeros(encoder);
    jbigPutByte(encoder, byte);
}

// The STUFF byte after an ESC is part of the escape and is never left out.
inline void jbigEmitStuff(JbigEncoder* encoder)
{
    jbigPutByte(encoder, 0x00);
}

// Ends the stripe data: held-back zeros are dropped. When every byte of the stripe so far was
// a zero, the first of them is the byte that belongs to no stripe and still goes to the
// discard slot.
void jbigDropPendingZeros(JbigEncoder* encoder);

// Heap blocks of the encoder and the band compressor (zero-filled when asked).
void* jbigAlloc(size_t bytes, bool zeroFilled);
void jbigFree(void* block);
// Test seam: the next `successes` allocations of this thread succeed, the ones after fail;
// a negative count ends the failing.
void jbigFailAllocationsAfterForTesting(int successes);
