#include "halftone/Data.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

OIPData::~OIPData()
{
    release();
}

void OIPData::release()
{
    free(data);
    data = nullptr;
    count = 0;
    blockSize = 0;
}

void OIPData::setData(const void* source, int32_t newCount)
{
    if (!source || newCount <= 0)
        return;
    unsigned char* block = static_cast<unsigned char*>(calloc(static_cast<size_t>(newCount), 1));
    if (!block)
        return;
    memcpy(block, source, static_cast<size_t>(newCount));
    release();
    data = block;
    count = newCount;
    blockSize = newCount;
}

unsigned char* OIPData::readFileForPath(const char* path)
{
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f)
        return nullptr;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size < 0) {
        fclose(f);
        return nullptr;
    }
    // calloc(0) may answer null; one spare byte keeps an empty file distinct from a failure.
    unsigned char* block = static_cast<unsigned char*>(calloc(static_cast<size_t>(size) + 1, 1));
    if (!block) {
        fclose(f);
        return nullptr;
    }
    release();
    data = block;
    blockSize = static_cast<int32_t>(size > INT32_MAX ? INT32_MAX : size);
    if (fseek(f, 0, SEEK_SET) == 0) {
        long requested = 0;
        while (requested < size) {
            long piece = size - requested < 8192 ? size - requested : 8192;
            (void)fread(block + requested, 1, static_cast<size_t>(piece), f); // short reads leave zeros
            requested += piece;
        }
    }
    fclose(f);
    return block;
}

int32_t OIPData::lengthOfFile(const char* path)
{
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f)
        return 0;
    long size = 0;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    fclose(f);
    if (size < 0 || size > INT32_MAX)
        return 0;
    return static_cast<int32_t>(size);
}

void OIPData::dataWithContentsOfFile(const char* path)
{
    // Without a block the count stays 0, so a count never promises bytes that are not there.
    // A file that changed size between the two opens never yields a count beyond the block.
    if (readFileForPath(path)) {
        int32_t size = lengthOfFile(path);
        count = size < blockSize ? size : blockSize;
    }
}
