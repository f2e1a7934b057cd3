/*
 * Keeps one heap block, freed on destruction or replacement.
 */
#include "halftone/ScreenBytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

ScreenBytes::~ScreenBytes()
{
    release();
}

void ScreenBytes::release()
{
    free(data);
    data = nullptr;
    count = 0;
}

void ScreenBytes::setData(const void* source, int32_t newCount)
{
    if (!source || newCount <= 0)
        return;
    unsigned char* block = static_cast<unsigned char*>(calloc(static_cast<size_t>(newCount), 1));
    if (!block)
        return;
    // The copy is finished before the old block goes, so a failed allocation leaves the previous
    // contents in place.
    memcpy(block, source, static_cast<size_t>(newCount));
    release();
    data = block;
    count = newCount;
}
