#include "planar/BandPool.h"

#include <cstdlib>
#include <cstring>
#include <new>

BandPool::~BandPool()
{
    freeKept();
    free(zeroBlock);
}

void BandPool::freeKept()
{
    for (uint8_t* buffer : kept)
        free(buffer);
    kept.clear();
}

bool BandPool::fit(size_t bandBytes)
{
    if (bandBytes <= capacity && zeroBlock) {
        bytes = bandBytes;
        return true;
    }
    freeKept();
    free(zeroBlock);
    // Only ever read: stands for every band that holds no buffer.
    zeroBlock = static_cast<uint8_t*>(calloc(bandBytes ? bandBytes : 1, 1));
    // A pool without memory fits no band.
    capacity = bytes = zeroBlock ? bandBytes : 0;
    return zeroBlock != nullptr;
}

uint8_t* BandPool::take()
{
    if (!kept.empty()) {
        uint8_t* buffer = kept.back();
        kept.pop_back();
        ++out;
        // The band it held before was written: a new band starts as zeros, which is what
        // the rows left unscreened (white) must read as.
        memset(buffer, 0, bytes);
        return buffer;
    }
    // Room for every buffer in the list now, so that giving one back never allocates.
    try {
        kept.reserve(out + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    uint8_t* buffer = static_cast<uint8_t*>(calloc(capacity ? capacity : 1, 1));
    if (!buffer)
        return nullptr;
    ++out;
    ++madeCount;
    return buffer;
}

void BandPool::give(uint8_t* buffer)
{
    if (!buffer)
        return;
    --out;
    kept.push_back(buffer);
}
