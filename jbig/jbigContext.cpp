/*
 * Converts input lines to 64-bit words and forms the context word of each pixel from the line
 * above and the current line. The first pixels of a line come from a byte-fed generator whose
 * registers are thread-local; the rest are cut in groups of 32 from two line windows.
 * jbig_2LineTemplate_begin must run before the first jbig_2LineTemplate_getContext of a line, and
 * the calls then go strictly left to right.
 */
#include "jbig/jbigContext.h"

#include <cstring>

__thread uint64_t* _debug_upperP;
__thread uint64_t* _debug_lowerP;
__thread uint64_t _debug_upperQuad;
__thread uint64_t _debug_lowerQuad;
// Bytes left in the loaded quad; when a byte is needed and this is 0, the next word is loaded
// first.
__thread int32_t _debug_upperByteCount;
__thread int32_t _debug_lowerByteCount;
__thread uint32_t _debug_upper;
__thread uint32_t _debug_lower;
__thread int32_t _debug_currentPixel;

namespace {

inline uint64_t loadBigEndian64(const uint8_t* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

}  // namespace

uint32_t jbigScanConvert(ImxJBIGEncoder* encoder) {
  const uint32_t lineBytes = (encoder->imageWidth + 7) / 8;
  const uint32_t whole = lineBytes / 8;
  const uint32_t rest = lineBytes % 8;
  const uint8_t* in = encoder->inputLine;
  uint64_t* out = encoder->currentLine;
  uint32_t checksum = 0;
  for (uint32_t k = 0; k < whole; ++k) {
    const uint64_t word = loadBigEndian64(in + 8 * k);
    out[k] = word;
    checksum += static_cast<uint32_t>(word >> 32) + static_cast<uint32_t>(word);
  }
  // Bytes left over after the whole words are placed from the top down, with zeros below them, so
  // the read stops at the end of the input line.
  uint64_t last = 0;
  for (uint32_t i = 0; i < rest; ++i) last |= static_cast<uint64_t>(in[8 * whole + i]) << (56 - 8 * i);
  out[whole] = last;
  checksum += static_cast<uint32_t>(last >> 32) + static_cast<uint32_t>(last);
  out[whole + 1] = 0;
  return checksum;
}

// The upper line starts one byte ahead, because the template looks two pixels to the right there.
// Its first byte is already taken, leaving 7 in the quad, while the lower count of 0 makes the
// first call load a word.
void jbig_2LineTemplate_begin(const uint64_t* previousLine, const uint64_t* currentLine) {
  _debug_upperQuad = previousLine[0] << 8;
  _debug_upper = static_cast<uint32_t>(previousLine[0] >> 56) << 8;
  _debug_upperByteCount = 7;
  _debug_upperP = const_cast<uint64_t*>(previousLine + 1);
  _debug_lower = 0;
  _debug_lowerByteCount = 0;
  _debug_lowerP = const_cast<uint64_t*>(currentLine);
  _debug_currentPixel = 0;
}

uint16_t jbig_2LineTemplate_getContext() {
  // Every eighth pixel the low byte of both registers has been shifted empty and takes the next
  // byte of its line.
  if ((_debug_currentPixel & 7) == 0) {
    if (_debug_upperByteCount-- == 0) {
      _debug_upperQuad = *_debug_upperP++;
      _debug_upperByteCount = 7;
    }
    _debug_upper |= static_cast<uint32_t>(_debug_upperQuad >> 56);
    _debug_upperQuad <<= 8;
    if (_debug_lowerByteCount-- == 0) {
      _debug_lowerQuad = *_debug_lowerP++;
      _debug_lowerByteCount = 7;
    }
    _debug_lower |= static_cast<uint32_t>(_debug_lowerQuad >> 56);
    _debug_lowerQuad <<= 8;
  }
  ++_debug_currentPixel;
  _debug_upper <<= 1;
  _debug_lower <<= 1;
  // Upper pixels x-3 to x+2 land in bits 10 to 5, and pixels x-4 to x of this line in bits 4 to 0,
  // so bit 0 is the pixel being coded.
  return static_cast<uint16_t>(((_debug_upper >> 9) & 0x7E0) | ((_debug_lower >> 8) & 0x1F));
}

void jbigGen_2LineTemplate_c_code(ImxJBIGEncoder* encoder) {
  const uint32_t width = encoder->imageWidth;
  const uint64_t* upper = encoder->previousLine;
  const uint64_t* lower = encoder->currentLine;
  // With typical prediction the first slot is skipped; jbigCompressOneScan_c_code codes it ahead
  // of the pixels.
  uint16_t* out = encoder->contextBuffer + (encoder->typicalPrediction == 1 ? 1 : 0);

  jbig_2LineTemplate_begin(upper, lower);
  const uint32_t lead = width < kJbigLeadPixels ? width : kJbigLeadPixels;
  for (uint32_t x = 0; x < lead; ++x) *out++ = jbig_2LineTemplate_getContext();

  // Groups of 32 pixels from column 5 on, from one window of each line; left-out groups are
  // flagged 0 and leave no words.
  uint64_t* flags = encoder->scratchBuffer;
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
        out[i] = static_cast<uint16_t>((((up << i) >> 58) << 5) | ((low << i) >> 59));
      out += n;
    }
    // Two flags share a word, the even group in the upper half. Width 100 gives groups of 32, 32
    // and 31 pixels: the first two fill flags[0], and the third is stored after the loop in
    // flags[1].
    if ((group & 1) == 0) {
      flagPair = flag << 32;
    } else {
      flags[group >> 1] = flagPair | flag;
    }
  }
  if (group & 1) flags[group >> 1] = flagPair;
}
