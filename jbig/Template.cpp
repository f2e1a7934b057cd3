#include "jbig/internal/Template.h"

#include <cstring>

namespace {

inline uint64_t loadBigEndian64(const uint8_t* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof word);
  return __builtin_bswap64(word);
}

}  // namespace

uint32_t jbigConvertLine(JbigEncoder* encoder) {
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
  uint64_t last = 0;
  for (uint32_t i = 0; i < rest; ++i) last |= static_cast<uint64_t>(in[8 * whole + i]) << (56 - 8 * i);
  out[whole] = last;
  checksum += static_cast<uint32_t>(last >> 32) + static_cast<uint32_t>(last);
  out[whole + 1] = 0;
  return checksum;
}

void jbigTemplateWords(JbigEncoder* encoder) {
  const uint32_t width = encoder->imageWidth;
  const uint64_t* upper = encoder->previousLine;
  const uint64_t* lower = encoder->currentLine;
  uint16_t* out = encoder->contextBuffer + (encoder->typicalPrediction == 1 ? 1 : 0);

  const uint32_t lead = width < kJbigLeadPixels ? width : kJbigLeadPixels;
  const uint64_t leadUp = jbigLineWindow(upper, -3);
  const uint64_t leadLow = jbigLineWindow(lower, -4);
  for (uint32_t i = 0; i < lead; ++i) *out++ = jbigTemplateWord(leadUp, leadLow, i);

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
      for (uint32_t i = 0; i < n; ++i) out[i] = jbigTemplateWord(up, low, i);
      out += n;
    }
    if ((group & 1) == 0) {
      flagPair = flag << 32;
    } else {
      flags[group >> 1] = flagPair | flag;
    }
  }
  if (group & 1) flags[group >> 1] = flagPair;
}
