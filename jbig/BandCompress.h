// The band encoder of the printer stream: one band of a halftoned plane (whole lines of
// packed bits) in, one JBIG1 (ITU-T T.82) bi-level image entity out: one plane, one layer,
// two-line template, no typical prediction, stripes of 256 lines, order ILEAVE|SMID. The
// entity is padded with zero bytes so that the part after its 20-byte header is a multiple
// of 32 bytes. The only entry point of jbig/ for the rest of the program; the headers in
// jbig/internal/ are the encoder's own.
#pragma once

#include <cstdint>

// Answers the bytes written at out (entity and padding), or 0 when they would not fit into
// outCapacity, when lineBytes is 0 or too large, or when memory ran out; nothing is ever
// written past outCapacity. bandBytes / lineBytes lines are coded. Safe to call on several
// threads at once.
uint32_t bnd_Compress(const uint8_t* band, uint32_t bandBytes, uint8_t* out, uint32_t outCapacity, uint32_t lineBytes);
