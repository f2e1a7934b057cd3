/*
 * Creates, drives and destroys the encoder record together with its context buffer and three line
 * buffers. A caller runs ImxJBIGEncoderInit once, then begin, band and end calls for an image, and
 * ImxJBIGEncoderDeinit last. Begin hands the image parameters to jbigInitialize, and the
 * imageRefused flag it checks afterwards also makes later band calls answer -1.
 */
#include "jbig/imxJBIG.h"

#include <cstdio>

#include "jbig/jbig.h"
#include "jbig/jbigBuf.h"

namespace {

// Works on a half-built encoder too: the record starts zero-filled, so blocks not yet allocated
// are null and freeing them does nothing. It frees lineBlocks, not the line pointers, because
// those point one word into their blocks.
void freeBuffers(ImxJBIGEncoder* encoder) {
  for (uint64_t*& block : encoder->lineBlocks) {
    jbigFree(block);
    block = nullptr;
  }
  jbigFree(encoder->contextBuffer);
  encoder->contextBuffer = nullptr;
}

}  // namespace

ImxJBIGEncoder* ImxJBIGEncoderInit(uint32_t uMaxWidth, uint32_t options, ImxJBIGWriteCallback writeCallback,
                                   void* callbackContext) {
  auto* encoder = static_cast<ImxJBIGEncoder*>(jbigAlloc(sizeof(ImxJBIGEncoder), true));
  if (encoder == nullptr) {
    fputs("ImxJBIGEncoderInit -- Could not allocate JBIG state structure;", stderr);
    return nullptr;
  }
  encoder->callbackContext = callbackContext;
  encoder->writeCallback = writeCallback;
  encoder->typicalPrediction = (options & kImxJBIGOptionNoTypicalPrediction) ? 0 : 1;
  encoder->maxWidth = uMaxWidth;

  // One 16-bit word per pixel, plus one for the extra word that precedes the line when typical
  // prediction is on.
  encoder->contextBuffer = static_cast<uint16_t*>(jbigAlloc(2 * static_cast<size_t>(uMaxWidth) + 2, false));
  if (encoder->contextBuffer == nullptr) {
    fputs("ImgJBIGEncoderInit -- Could not allocate context buffer; ", stderr);
    jbigFree(encoder);
    return nullptr;
  }
  // Internal line form: ceil(width/64) words plus three spare ones; one more zero word in
  // front lets the template read left of column 0 without a test.
  const size_t words = (static_cast<size_t>(uMaxWidth) + 63) / 64 + 3;
  // For a width of 1728, words is 27 + 3 = 30 and each block holds 31 words, the first being the
  // zero guard.
  for (unsigned index = 0; index < 3; ++index) {
    encoder->lineBlocks[index] = static_cast<uint64_t*>(jbigAlloc((words + 1) * sizeof(uint64_t), true));
    if (encoder->lineBlocks[index] == nullptr) {
      fprintf(stderr, "ImgJBIGEncoderInit -- Could not allocate image buffer; uIndx: %u, uMaxWidth: %u", index,
              uMaxWidth);
      freeBuffers(encoder);
      jbigFree(encoder);
      return nullptr;
    }
  }
  encoder->scratchBuffer = encoder->lineBlocks[0] + 1;
  encoder->previousLine = encoder->lineBlocks[1] + 1;
  encoder->currentLine = encoder->lineBlocks[2] + 1;
  return encoder;
}

int ImxJBIGImageBegin(ImxJBIGEncoder* encoder, const ImxJBIGImageSize* size, uint32_t stripeHeight) {
  jbigInitialize(encoder, size, stripeHeight);
  return encoder->imageRefused ? -1 : 0;
}

int ImxJBIGImageBandAdd(ImxJBIGEncoder* encoder, const uint8_t* lines, uint32_t count, uint32_t stride) {
  if (encoder->imageRefused) return -1;
  jbigBlockCompress(encoder, lines, count, stride);
  return 0;
}

int ImxJBIGImageEnd(ImxJBIGEncoder* encoder) {
  jbigComplete(encoder);
  return 0;
}

void ImxJBIGEncoderDeinit(ImxJBIGEncoder* encoder) {
  if (encoder == nullptr) return;
  freeBuffers(encoder);
  jbigFree(encoder);
}
