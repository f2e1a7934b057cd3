/*
 * Moves coded bytes into buffers supplied by the write callback, and hands out heap blocks. The
 * output pointer advances as the room shrinks, and a new buffer is requested once the room is 0.
 * jbigFlushOutput comes last and reports the partly filled buffer.
 */
#include "jbig/internal/Output.h"

#include <cstdlib>
#include <cstring>

namespace {

// Hands the full buffer back and asks for a fresh one until the callback grants room.
void requestRoom(JbigEncoder* encoder)
{
    do {
        // Pointer plus room minus size is the start of the buffer, which is what the callback gets
        // back; before the first buffer all three are zero.
        encoder->outputPointer = encoder->outputPointer + encoder->outputRoom - encoder->outputSize;
        encoder->writeCallback(encoder->callbackContext, &encoder->outputPointer, &encoder->outputSize);
        encoder->outputRoom = encoder->outputSize;
    } while (encoder->outputRoom == 0);
}

} // namespace

void jbigNewOutputBuffer(JbigEncoder* encoder)
{
    if (encoder->outputMode == 1) {
        encoder->outputRoom = 1;
        encoder->outputMode = 2;
        return;
    }
    // The single byte of room from mode 1 is used up, so output resumes at the saved position.
    if (encoder->outputMode == 2) {
        encoder->outputPointer = encoder->savedOutputPointer;
        encoder->outputRoom = encoder->savedOutputRoom;
        encoder->outputMode = 0;
        if (encoder->outputRoom != 0)
            return;
    }
    requestRoom(encoder);
}

void jbigPutPendingZeros(JbigEncoder* encoder)
{
    for (; encoder->pendingZeros != 0; --encoder->pendingZeros)
        jbigPutByte(encoder, 0x00);
}

void jbigDropPendingZeros(JbigEncoder* encoder)
{
    if (encoder->pendingZeros != 0 && encoder->outputMode == 1)
        jbigPutByte(encoder, 0x00);
    encoder->pendingZeros = 0;
}

void jbigWriteBytes(JbigEncoder* encoder, const uint8_t* bytes, uint32_t length)
{
    while (length != 0) {
        if (encoder->outputRoom == 0)
            requestRoom(encoder);
        const uint32_t n = length < encoder->outputRoom ? length : encoder->outputRoom;
        memcpy(encoder->outputPointer, bytes, n);
        encoder->outputPointer += n;
        encoder->outputRoom -= n;
        bytes += n;
        length -= n;
    }
    // Leaves room even when the last byte filled the buffer, so a flush right after reports less
    // than the full size and is not taken for a request for room.
    if (encoder->outputRoom == 0)
        requestRoom(encoder);
}

void jbigFlushOutput(JbigEncoder* encoder)
{
    // With size 0x8000 and room 0x7F00, 0x100 bytes are reported.
    const uint32_t used = encoder->outputSize - encoder->outputRoom;
    encoder->outputPointer -= used;
    encoder->outputSize = used;
    encoder->writeCallback(encoder->callbackContext, &encoder->outputPointer, &encoder->outputSize);
}

namespace {
// Negative means no limit; at 0 every further jbigAlloc on this thread answers null.
thread_local int tAllocationsLeft = -1;
}

void* jbigAlloc(size_t bytes, bool zeroFilled)
{
    if (tAllocationsLeft == 0)
        return nullptr;
    if (tAllocationsLeft > 0)
        --tAllocationsLeft;
    return zeroFilled ? calloc(1, bytes) : malloc(bytes);
}

void jbigFree(void* block)
{
    free(block);
}

void jbigFailAllocationsAfterForTesting(int successes)
{
    tAllocationsLeft = successes < 0 ? -1 : successes;
}
