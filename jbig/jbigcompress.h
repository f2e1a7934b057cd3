// Band compressor: one band of a halftoned plane (whole lines of packed bits) in, one JBIG
// bi-level image entity out, padded with zero bytes so that the part after the 20-byte
// header is a multiple of 32 bytes.
#pragma once

#include <cstdint>

constexpr uint32_t kJBIGChunkBytes = 0x8000;

struct JBIGChunk {
  JBIGChunk* next;
  uint32_t length;  // bytes the encoder put into data; 0 until it hands the chunk back
  uint8_t data[kJBIGChunkBytes];
};

struct JBIGChunkQueue {
  JBIGChunk* head;
  JBIGChunk* tail;
  int32_t failed;  // a chunk could not be allocated; the band is lost
};

// Empty between calls. Thread-local (__thread: no initialiser, no TLS wrapper) so that bands
// may be compressed on several threads at once.
extern __thread JBIGChunkQueue enQ;
// 0 while a band is compressed, then the length of the last band (padding included).
extern __thread uint32_t JBIG_DataLength;

// Answers the bytes written at out (entity and padding), or 0 when they would not fit into
// outCapacity, when lineBytes is 0 or too large, or when memory ran out; nothing is ever
// written past outCapacity. bandBytes / lineBytes lines (at most 256 form one stripe).
uint32_t bnd_Compress(const uint8_t* band, uint32_t bandBytes, uint8_t* out, uint32_t outCapacity,
                      uint32_t lineBytes);

// Write callback of the encoder; queue is a JBIGChunkQueue.
void EncodeDataWriteCb(void* queue, uint8_t** bufferPointer, uint32_t* bufferSize);

// Entry points kept for the interface; the system never decompresses.
const uint8_t* bnd_DeCompress(const uint8_t* source, uint32_t sourceBytes, uint8_t* out, uint32_t outCapacity);
void JBIG_DeCompress(const uint8_t* source, uint32_t sourceBytes, uint8_t* out, uint32_t outCapacity);
uint32_t JBIG_Compress(const uint8_t* source, uint32_t sourceBytes, uint8_t* out, uint32_t outCapacity);
// Appends length bytes at buffer + JBIG_DataLength and answers where they went.
uint8_t* calculatelength(const uint8_t* source, uint32_t length, uint8_t* buffer);
