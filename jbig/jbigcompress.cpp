/*
 * Compresses a band of packed lines into the caller's buffer. The encoder writes through
 * EncodeDataWriteCb into a thread-local queue of chunks, and bnd_Compress joins them once the
 * total is known to fit, then pads the result with zeros. JBIG_DataLength keeps the length for
 * calculatelength, which must therefore run on the same thread. The queue has to be empty again
 * whenever bnd_Compress returns.
 */
#include "jbig/jbigcompress.h"

#include <cstring>

#include "jbig/imxJBIG.h"
#include "jbig/jbigBuf.h"

__thread JBIGChunkQueue enQ;
__thread uint32_t JBIG_DataLength;

namespace {

constexpr uint32_t kStripeHeight = 256;
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kPaddingUnit = 32;
constexpr uint32_t kSinkBytes = 4096;

// Where the encoder's output goes once a chunk could not be allocated: the encoder has no
// way to stop, so it is given room that nobody reads, and the band is reported lost.
__thread uint8_t tSink[kSinkBytes];

void grantSink(uint8_t** bufferPointer, uint32_t* bufferSize) {
  *bufferPointer = tSink;
  *bufferSize = kSinkBytes;
}

void releaseQueue(JBIGChunkQueue* queue) {
  while (queue->head != nullptr) {
    JBIGChunk* chunk = queue->head;
    queue->head = chunk->next;
    jbigFree(chunk);
  }
  queue->tail = nullptr;
}

// Rounds up to 20 bytes plus a multiple of 32: 84 stays 84, while 100 becomes (111 & ~31) + 20 =
// 116. Totals below 20 give 20.
uint32_t paddedLength(uint32_t total) {
  if ((total - kHeaderBytes) % kPaddingUnit == 0) return total;
  return ((total + 11) & ~(kPaddingUnit - 1)) + kHeaderBytes;
}

}  // namespace

void EncodeDataWriteCb(void* queuePointer, uint8_t** bufferPointer, uint32_t* bufferSize) {
  auto* queue = static_cast<JBIGChunkQueue*>(queuePointer);
  // The buffer address itself tells that the sink is in use. A full sink is granted again and
  // overwritten; a smaller size is the final flush.
  if (*bufferPointer == tSink) {
    if (*bufferSize < kSinkBytes) return;
    grantSink(bufferPointer, bufferSize);
    return;
  }
  if (*bufferPointer != nullptr) {
    // A full size means the encoder wants another chunk, a smaller one that the image has ended,
    // so no chunk is added then.
    queue->tail->length = *bufferSize;
    if (*bufferSize < kJBIGChunkBytes) return;
  }
  auto* chunk = queue->failed ? nullptr : static_cast<JBIGChunk*>(jbigAlloc(sizeof(JBIGChunk), false));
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
  *bufferSize = kJBIGChunkBytes;
  *bufferPointer = chunk->data;
}

uint32_t bnd_Compress(const uint8_t* band, uint32_t bandBytes, uint8_t* out, uint32_t outCapacity,
                      uint32_t lineBytes) {
  JBIG_DataLength = 0;
  // Guards the division below and keeps width, eight pixels per byte, within 32 bits.
  if (lineBytes == 0 || lineBytes > UINT32_MAX / 8) return 0;
  const uint32_t width = lineBytes * 8;
  // Bytes after the last whole line are not coded.
  const uint32_t height = bandBytes / lineBytes;

  enQ.failed = 0;
  ImxJBIGEncoder* encoder = ImxJBIGEncoderInit(width, kImxJBIGOptionNoTypicalPrediction, EncodeDataWriteCb, &enQ);
  if (encoder == nullptr) return 0;
  const ImxJBIGImageSize size = {width, height};
  ImxJBIGImageBegin(encoder, &size, kStripeHeight);
  ImxJBIGImageBandAdd(encoder, band, height, lineBytes);
  ImxJBIGImageEnd(encoder);
  ImxJBIGEncoderDeinit(encoder);

  // Summed in 64 bits so the total cannot wrap before it is compared with outCapacity; nothing is
  // written to out until the padded length fits as well.
  uint64_t total = 0;
  for (const JBIGChunk* chunk = enQ.head; chunk != nullptr; chunk = chunk->next) total += chunk->length;
  if (enQ.failed || total > outCapacity || paddedLength(static_cast<uint32_t>(total)) > outCapacity) {
    releaseQueue(&enQ);
    enQ.failed = 0;
    return 0;
  }

  uint32_t joined = 0;
  while (enQ.head != nullptr) {
    JBIGChunk* chunk = enQ.head;
    memcpy(out + joined, chunk->data, chunk->length);
    joined += chunk->length;
    enQ.head = chunk->next;
    jbigFree(chunk);
  }
  enQ.head = nullptr;
  // tail still points at the last freed chunk; left so, the next band's first chunk would be
  // linked behind it instead of becoming head.
  enQ.tail = nullptr;
  JBIG_DataLength = joined;

  const uint32_t padded = paddedLength(joined);
  memset(out + joined, 0, padded - joined);
  JBIG_DataLength = padded;
  return JBIG_DataLength;
}

const uint8_t* bnd_DeCompress(const uint8_t* source, uint32_t sourceBytes, uint8_t* out, uint32_t outCapacity) {
  JBIG_DeCompress(source, sourceBytes, out, outCapacity);
  return source;
}

void JBIG_DeCompress(const uint8_t*, uint32_t, uint8_t*, uint32_t) {}

uint32_t JBIG_Compress(const uint8_t*, uint32_t, uint8_t*, uint32_t) { return 0; }

// Appends to the data already in buffer and answers where the new bytes start: after a length of
// 116, ten bytes go to offset 116 and the length becomes 126. The caller must provide the room, as
// no capacity is passed.
uint8_t* calculatelength(const uint8_t* source, uint32_t length, uint8_t* buffer) {
  uint8_t* at = buffer + JBIG_DataLength;
  memcpy(at, source, length);
  JBIG_DataLength += length;
  return at;
}
