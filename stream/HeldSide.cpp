/*
 * Stores one run of bytes in an unnamed temporary file, or in a vector when the file cannot be
 * used. `fd` tells which: at zero or above the bytes are in the file, below zero in `memory`, and
 * `length` counts them either way. An append the file cannot finish moves everything into memory,
 * where it stays until clear() starts over.
 */
#include "stream/HeldSide.h"

#include "util/MappedFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

HeldSide::~HeldSide()
{
    clear();
}

void HeldSide::clear()
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    fileTried = false;
    // Swapping with an empty vector gives the memory back; clearing the vector would keep its
    // capacity.
    std::vector<unsigned char>().swap(memory);
    length = 0;
}

bool HeldSide::append(const void* data, size_t bytes)
{
    if (!fileTried) {
        fileTried = true;
        fd = openUnnamedFile(nullptr);
    }
    if (fd >= 0) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        size_t done = 0;
        while (done < bytes) {
            ssize_t n = pwrite(fd, p + done, bytes - done, (off_t)(length + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        // `length` grows only once the whole piece is in. With 5000 bytes held and 1000 of a
        // 2000-byte piece written, it stays 5000: toMemory() copies those 5000 and the full piece
        // is appended after them.
        if (done == bytes) {
            length += bytes;
            return true;
        }
        // The folder is full: what is held so far moves into memory, and the rest follows.
        if (!toMemory())
            return false;
    }
    try {
        memory.insert(memory.end(), static_cast<const unsigned char*>(data),
                      static_cast<const unsigned char*>(data) + bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    length += bytes;
    return true;
}

bool HeldSide::toMemory()
{
    try {
        memory.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool read = readAt(0, memory.data(), length);
    close(fd);
    fd = -1;
    return read;
}

void HeldSide::patch(size_t offset, uint8_t value)
{
    if (offset >= length)
        return;
    if (fd >= 0)
        (void)!pwrite(fd, &value, 1, (off_t)offset);
    else
        memory[offset] = value;
}

bool HeldSide::readAt(size_t offset, unsigned char* out, size_t bytes) const
{
    if (fd < 0) {
        memcpy(out, memory.data() + offset, bytes);
        return true;
    }
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = pread(fd, out + done, bytes - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before the bytes asked for, so it fails too.
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}
