// The explicit two-step form of the line coder, for the tests: first the context words of a
// line and its group flags into buffers the reference owns, then those words coded one
// symbol at a time by the QM coder as T.82 draws it (ENCODE, RENORME, BYTEOUT), with none of
// the product's batching or shortcuts. jbigCodeLine must leave the same bytes and state.
#pragma once

#include <cstdint>
#include <vector>

#include "jbig/internal/Encoder.h"

// The context words of the current line in coding order (the typical-prediction pseudo-pixel
// first when it is on; left-out groups leave no words) and one flag per group of 32 pixels
// after the first five, two to a word: group 2k in the high half, 2k+1 in the low half, 0 for
// a left-out group.
struct JbigReferenceLine {
    std::vector<uint16_t> words;
    std::vector<uint64_t> groupFlags;
    uint32_t symbolCount = 0; // symbols the line codes, left-out ones included
};

// The context word of pixel i of the windows (see jbigLineWindow).
inline uint16_t jbigTemplateWord(uint64_t up, uint64_t low, uint32_t i)
{
    return static_cast<uint16_t>((((up << i) >> 58) << 5) | ((low << i) >> 59));
}

// A context's state as jbigSetContextState takes it: the state byte for pixel 1 in the high
// byte, for pixel 0 in the low byte.
inline uint16_t jbigContextState(const JbigEncoder* encoder, unsigned context)
{
    return static_cast<uint16_t>((encoder->contextStates[2 * context + 1] >> 24) << 8 |
                                 (encoder->contextStates[2 * context] >> 24));
}

// Step one: the words and group flags of the encoder's current line over its previous line;
// the pseudo-pixel from lineTypical against previousLineTypical.
void jbigTemplateWords(const JbigEncoder* encoder, JbigReferenceLine* line);

// Step two: codes line.symbolCount symbols from line.words, each left-out group as the word 0
// thirty-two times, from and into the encoder's coder state and context states. Bytes the
// coder holds are released first, so that C, CT and BUFFER have their T.82 meaning.
void jbigCodeWords(JbigEncoder* encoder, const JbigReferenceLine& line);
