/*
 * Turns a band of packed lines into one padded entity whose size is not known beforehand.
 * bnd_Compress runs the encoder, which asks jbigChunkWrite for room and so fills a linked queue of
 * chunks; they are joined at out only once their padded total is known to fit. A failed allocation
 * marks the queue as failed and steers further output into tSink, which is per thread, so that
 * bands coded in parallel do not share it.
 */
#include "jbig/BandCompress.h"

#include <cstring>

#include "jbig/internal/Chunks.h"
#include "jbig/internal/Encoder.h"
#include "jbig/internal/Output.h"

namespace {

constexpr uint32_t kStripeHeight = 256;
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kPaddingUnit = 32;
constexpr uint32_t kSinkBytes = 4096;

// Where the encoder's output goes once a chunk could not be allocated: the encoder has no
// way to stop, so it is given room that nobody reads, and the band is reported lost.
__thread uint8_t tSink[kSinkBytes];

void grantSink(uint8_t** bufferPointer, uint32_t* bufferSize)
{
    *bufferPointer = tSink;
    *bufferSize = kSinkBytes;
}

void releaseQueue(JbigChunkQueue* queue)
{
    while (queue->head != nullptr) {
        JbigChunk* chunk = queue->head;
        queue->head = chunk->next;
        jbigFree(chunk);
    }
    queue->tail = nullptr;
}

uint32_t paddedLength(uint32_t total)
{
    if ((total - kHeaderBytes) % kPaddingUnit == 0)
        return total;
    // Rounds the part after the header up: a total of 53 is 20 + 33, (53 + 11) & ~31 gives 64, and
    // 84 is answered. The 11 is 31 - 20.
    return ((total + 11) & ~(kPaddingUnit - 1)) + kHeaderBytes;
}

} // namespace

void jbigChunkWrite(void* queuePointer, uint8_t** bufferPointer, uint32_t* bufferSize)
{
    auto* queue = static_cast<JbigChunkQueue*>(queuePointer);
    if (*bufferPointer == tSink) {
        if (*bufferSize < kSinkBytes)
            return;
        grantSink(bufferPointer, bufferSize);
        return;
    }
    if (*bufferPointer != nullptr) {
        // A buffer comes back with the bytes used in *bufferSize; less than a full chunk marks the
        // end of the output, so no further chunk is granted.
        queue->tail->length = *bufferSize;
        if (*bufferSize < kJbigChunkBytes)
            return;
    }
    auto* chunk = queue->failed ? nullptr : static_cast<JbigChunk*>(jbigAlloc(sizeof(JbigChunk), false));
    if (chunk == nullptr) {
        queue->failed = 1;
        grantSink(bufferPointer, bufferSize);
        return;
    }
    chunk->next = nullptr;
    chunk->length = 0;
    if (queue->tail == nullptr) {
        queue->head = chunk;
    } else {
        queue->tail->next = chunk;
    }
    queue->tail = chunk;
    *bufferSize = kJbigChunkBytes;
    *bufferPointer = chunk->data;
}

uint32_t bnd_Compress(const uint8_t* band, uint32_t bandBytes, uint8_t* out, uint32_t outCapacity, uint32_t lineBytes)
{
    // Keeps lineBytes * 8 within 32 bits and the division below from a zero.
    if (lineBytes == 0 || lineBytes > UINT32_MAX / 8)
        return 0;
    const uint32_t width = lineBytes * 8;
    const uint32_t height = bandBytes / lineBytes;

    JbigChunkQueue queue = {};
    JbigEncoder* encoder = jbigEncoderCreate(width, kJbigOptionNoTypicalPrediction, jbigChunkWrite, &queue);
    if (encoder == nullptr)
        return 0;
    const JbigImageSize size = {width, height};
    jbigImageBegin(encoder, &size, kStripeHeight);
    jbigImageAddLines(encoder, band, height, lineBytes);
    jbigImageEnd(encoder);
    jbigEncoderDestroy(encoder);

    uint64_t total = 0;
    for (const JbigChunk* chunk = queue.head; chunk != nullptr; chunk = chunk->next)
        total += chunk->length;
    // The total is compared in 64 bits before the cast, which could otherwise cut it down to a
    // length that seems to fit.
    if (queue.failed || total > outCapacity || paddedLength(static_cast<uint32_t>(total)) > outCapacity) {
        releaseQueue(&queue);
        return 0;
    }

    uint32_t joined = 0;
    while (queue.head != nullptr) {
        JbigChunk* chunk = queue.head;
        memcpy(out + joined, chunk->data, chunk->length);
        joined += chunk->length;
        queue.head = chunk->next;
        jbigFree(chunk);
    }
    const uint32_t padded = paddedLength(joined);
    memset(out + joined, 0, padded - joined);
    return padded;
}
