#include "jbig/jbigEncoder.h"

#include "jbig/jbigBuf.h"
#include "jbig/jbigContext.h"

namespace {

constexpr uint8_t kMarkerEsc = 0xFF;
constexpr uint8_t kMarkerStuff = 0x00;

// Next state after a renormalisation, to XOR into the context state with its MPS markers:
// Nmps for an MPS (which has no marker bits, so XOR acts as OR), Nlps for an LPS.
constexpr std::array<uint16_t, 241> buildNext() {
  std::array<uint16_t, 241> next{};
  for (unsigned s = 0; s < 241; ++s) next[s] = (s & 0x80) ? Nmps[s] : Nlps[s];
  return next;
}
constexpr std::array<uint16_t, 241> kNext = buildNext();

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
  __attribute__((noinline)) void byteOut() {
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

  // RENORME, `shift` steps at once, with a BYTEOUT wherever CT runs out.
  __attribute__((noinline)) void renormaliseWithBytes(int32_t shift) {
    while (shift >= CT) {
      C <<= CT;
      shift -= CT;
      byteOut();
      CT = 8;
    }
    C <<= shift;
    CT -= shift;
  }

  // RENORME for A < 0x8000 (and not 0): the shift that brings A to 0x8000 or above.
  __attribute__((always_inline)) inline void renormalise() {
    const int32_t shift = __builtin_clz(A) - 16;
    A <<= shift;
    if (__builtin_expect(shift < CT, 1)) {
      C <<= shift;
      CT -= shift;
    } else {
      renormaliseWithBytes(shift);
    }
  }

  // ENCODE of T.82 for a run of context words, with the registers in locals. The state byte
  // says at once whether the pixel is the MPS (bit 7); an MPS that leaves A at 0x8000 or
  // above changes nothing else. Otherwise the conditional exchange is taken by the MPS when A
  // has fallen below LSZ and by the LPS when it has not, the state moves on, and A is
  // renormalised in one shift.
  void encodeRun(const uint16_t* words, uint32_t count) {
    uint32_t a = A;
    uint32_t c = C;
    int32_t ct = CT;
    const uint8_t* bytes = stateBytes;
    uint16_t* table = states;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t word = words[i];
      const uint32_t s = bytes[word];
      const uint32_t lsz = Lsz[s];
      const uint32_t rest = a - lsz;
      const uint32_t mps = s >> 7;
      if (__builtin_expect((rest >> 15) & mps, 1)) {
        a = rest;
        continue;
      }
      // Branch-free from here: the outcome of a renormalising symbol is hard to predict.
      const uint32_t exchange = static_cast<uint32_t>(rest < lsz) ^ mps ^ 1;
      const uint32_t mask = 0u - exchange;
      c += rest & mask;
      a = (lsz & mask) | (rest & ~mask);
      uint16_t& state = table[word >> 1];
      state = static_cast<uint16_t>((state & 0x8080u) ^ kNext[s]);
      const int32_t shift = __builtin_clz(a) - 16;
      a <<= shift;
      if (__builtin_expect(shift < ct, 1)) {
        c <<= shift;
        ct -= shift;
      } else {
        C = c;
        CT = ct;
        renormaliseWithBytes(shift);
        c = C;
        ct = CT;
      }
    }
    A = a;
    C = c;
    CT = ct;
  }

  // The rest of CODEMPS and CODELPS: the conditional exchange is taken by the MPS when A has
  // fallen below LSZ and by the LPS when it has not.
  __attribute__((always_inline)) inline void encodeRenormalising(uint32_t word, uint32_t s, uint32_t lsz, uint32_t a) {
    uint16_t& state = states[word >> 1];
    const uint32_t mps = s >> 7;
    const bool exchange = (a < lsz) == (mps != 0);
    C += exchange ? a : 0;
    A = exchange ? lsz : a;
    const uint32_t kept = state & 0x8080u;
    state = static_cast<uint16_t>(mps ? (kept | Nmps[s]) : (kept ^ Nlps[s]));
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
        encodeRenormalising(0, s, lsz, A - lsz);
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
  coder.encodeRun(word, first);
  word += first;
  remaining -= first;

  const uint64_t* flags = encoder->scratchBuffer;
  uint32_t group = 0;
  while (remaining != 0) {
    if (groupFlag(flags, group) != 0) {
      const uint32_t n = remaining < kJbigGroupPixels ? remaining : kJbigGroupPixels;
      coder.encodeRun(word, n);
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
