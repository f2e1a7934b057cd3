#include "jbig/jbigEncoder.h"

#include "jbig/jbigBuf.h"
#include "jbig/jbigContext.h"

namespace {

constexpr uint8_t kMarkerEsc = 0xFF;
constexpr uint8_t kMarkerStuff = 0x00;

// The coder registers and the output position as locals for the duration of one line.
struct Coder {
  ImxJBIGEncoder* encoder;
  uint32_t A;
  uint32_t C;
  int32_t CT;
  uint32_t SC;
  uint8_t BUFFER;
  uint32_t pendingZeros;
  uint8_t* out;
  uint32_t room;
  uint16_t* states;
  const uint8_t* stateBytes;  // byte 2*CX+PIX: the state byte of context CX for pixel PIX

  explicit Coder(ImxJBIGEncoder* e)
      : encoder(e),
        A(e->A),
        C(e->C),
        CT(e->CT),
        SC(e->SC),
        BUFFER(e->BUFFER),
        pendingZeros(e->pendingZeros),
        out(e->outputPointer),
        room(e->outputRoom),
        states(e->contextStates),
        stateBytes(reinterpret_cast<const uint8_t*>(e->contextStates)) {}

  void store() const {
    encoder->A = A;
    encoder->C = C;
    encoder->CT = CT;
    encoder->SC = SC;
    encoder->BUFFER = BUFFER;
    encoder->pendingZeros = pendingZeros;
    encoder->outputPointer = out;
    encoder->outputRoom = room;
  }

  __attribute__((noinline)) void newBuffer() {
    encoder->outputPointer = out;
    encoder->outputRoom = room;
    jbigGetNewOutputBuf(encoder);
    out = encoder->outputPointer;
    room = encoder->outputRoom;
  }

  inline void put(uint8_t byte) {
    if (room == 0) newBuffer();
    *out++ = byte;
    --room;
  }

  // Zero bytes wait for a non-zero one; those still waiting when the stripe ends are left out.
  inline void emit(uint8_t byte) {
    if (byte == 0) {
      ++pendingZeros;
      return;
    }
    for (; pendingZeros != 0; --pendingZeros) put(0x00);
    put(byte);
  }

  // BYTEOUT with the escaping of the stripe data folded in: every 0xFF is followed by 0x00.
  void byteOut() {
    const uint32_t T = C >> 19;
    if (T > 0xFF) {
      const uint8_t carried = static_cast<uint8_t>(BUFFER + 1);
      emit(carried);
      if (carried == kMarkerEsc) put(kMarkerStuff);
      for (; SC != 0; --SC) emit(0x00);
      BUFFER = static_cast<uint8_t>(T);
    } else if (T == 0xFF) {
      ++SC;
    } else {
      emit(BUFFER);
      for (; SC != 0; --SC) {
        emit(kMarkerEsc);
        put(kMarkerStuff);
      }
      BUFFER = static_cast<uint8_t>(T);
    }
    C &= 0x7FFFF;
  }

  // RENORME in one step per output byte: A < 0x8000 and not 0.
  inline void renormalise() {
    int32_t shift = __builtin_clz(A) - 16;
    A <<= shift;
    while (shift >= CT) {
      C <<= CT;
      shift -= CT;
      byteOut();
      CT = 8;
    }
    C <<= shift;
    CT -= shift;
  }

  inline void encode(uint32_t word) {
    const uint32_t s = stateBytes[word];
    const uint32_t lsz = Lsz[s];
    uint16_t& state = states[word >> 1];
    A -= lsz;
    if (s & 0x80) {
      if (A >= 0x8000) return;
      if (A < lsz) {
        C += A;
        A = lsz;
      }
      state = static_cast<uint16_t>((state & 0x8080) | Nmps[s]);
    } else {
      if (A >= lsz) {
        C += A;
        A = lsz;
      }
      state = static_cast<uint16_t>((state & 0x8080) ^ Nlps[s]);
    }
    renormalise();
  }

  // The word 0 (pixel 0 in context 0) coded `count` times, in as few steps as the
  // renormalisations allow; the result is that of coding it one by one.
  void encodeZeros(uint32_t count) {
    while (count != 0) {
      const uint32_t s = stateBytes[0];
      const uint32_t lsz = Lsz[s];
      if (s & 0x80) {
        const uint64_t all = static_cast<uint64_t>(count) * lsz;
        if (A >= 0x8000 + all) {
          A -= static_cast<uint32_t>(all);
          return;
        }
        // k codings keep A at 0x8000 or above and change nothing else; the (k+1)-th renormalises.
        const uint32_t k = (A - 0x8000) / lsz;
        A -= (k + 1) * lsz;
        if (A < lsz) {
          C += A;
          A = lsz;
        }
        states[0] = static_cast<uint16_t>((states[0] & 0x8080) | Nmps[s]);
        renormalise();
        count -= k + 1;
      } else {
        encode(0);
        --count;
      }
    }
  }
};

inline uint32_t groupFlag(const uint64_t* flags, uint32_t group) {
  return static_cast<uint32_t>(flags[group >> 1] >> ((group & 1) ? 0 : 32));
}

}  // namespace

void jbigCompressOneScan_c_code(ImxJBIGEncoder* encoder) {
  Coder coder(encoder);
  uint32_t remaining = encoder->symbolCount;
  const uint16_t* word = encoder->contextBuffer;

  const uint32_t lead = kJbigLeadPixels + (encoder->typicalPrediction == 1 ? 1 : 0);
  const uint32_t first = remaining < lead ? remaining : lead;
  for (uint32_t i = 0; i < first; ++i) coder.encode(word[i]);
  word += first;
  remaining -= first;

  const uint64_t* flags = encoder->scratchBuffer;
  uint32_t group = 0;
  while (remaining != 0) {
    if (groupFlag(flags, group) != 0) {
      const uint32_t n = remaining < kJbigGroupPixels ? remaining : kJbigGroupPixels;
      for (uint32_t i = 0; i < n; ++i) coder.encode(word[i]);
      word += n;
      remaining -= n;
      ++group;
    } else {
      // A left-out group always has 32 pixels; take the following left-out groups along.
      uint32_t zeros = kJbigGroupPixels;
      ++group;
      while (remaining > zeros && groupFlag(flags, group) == 0) {
        zeros += kJbigGroupPixels;
        ++group;
      }
      coder.encodeZeros(zeros);
      remaining -= zeros;
    }
  }
  coder.store();
}
