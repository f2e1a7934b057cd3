// Internal to jbig/: the chunks bnd_Compress collects an entity in before it joins them into
// the caller's buffer (the size of an entity is known only at its end).
#pragma once

#include <cstdint>

constexpr uint32_t kJbigChunkBytes = 0x8000;

struct JbigChunk {
    JbigChunk* next;
    uint32_t length; // bytes the encoder put into data; 0 until it hands the chunk back
    uint8_t data[kJbigChunkBytes];
};

struct JbigChunkQueue {
    JbigChunk* head;
    JbigChunk* tail;
    int32_t failed; // a chunk could not be allocated; the band is lost
};

// The encoder's write callback (JbigWriteCallback); queue is a JbigChunkQueue.
void jbigChunkWrite(void* queue, uint8_t** bufferPointer, uint32_t* bufferSize);
