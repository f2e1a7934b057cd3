// An owned, zero-filled heap block of bytes: the raw copy of a screen file.
#pragma once

#include <cstdint>

class ScreenBytes {
public:
    ScreenBytes() = default;
    ~ScreenBytes();
    ScreenBytes(const ScreenBytes&) = delete;
    ScreenBytes& operator=(const ScreenBytes&) = delete;

    const unsigned char* bytes() const { return data; }
    int32_t length() const { return count; }

    // Copies count bytes from source; a null source or a count below 1 changes nothing.
    void setData(const void* source, int32_t count);

private:
    void release();

    unsigned char* data = nullptr;
    int32_t count = 0;
};
