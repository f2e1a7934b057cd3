// The records of a duplex front side, held until its back side has been sent (the printer
// takes the back side of a sheet first). They go to an unnamed temporary file, so a large
// page costs disk rather than memory; without a usable file they stay in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class HeldSide {
public:
    HeldSide() = default;
    ~HeldSide();
    HeldSide(const HeldSide&) = delete;
    HeldSide& operator=(const HeldSide&) = delete;

    // Appends bytes; false when neither the file nor memory takes them.
    bool append(const void* data, size_t length);
    // Changes one byte already held.
    void patch(size_t offset, uint8_t value);
    // Reads the held bytes back in order, a piece at a time, into send; stops at the first
    // piece send refuses. True when every piece was taken.
    template <typename Send> bool replay(Send send);
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
    // Forgets everything held.
    void clear();

private:
    bool readAt(size_t offset, unsigned char* out, size_t bytes) const;
    // Moves what the file holds into memory, after the file refused a write.
    bool toMemory();

    int fd = -1;
    bool fileTried = false;
    std::vector<unsigned char> memory;
    size_t length = 0;
};

template <typename Send> bool HeldSide::replay(Send send)
{
    unsigned char piece[2048];
    for (size_t offset = 0; offset < length; offset += sizeof piece) {
        const size_t bytes = length - offset < sizeof piece ? length - offset : sizeof piece;
        if (!readAt(offset, piece, bytes) || !send(piece, bytes))
            return false;
    }
    return true;
}
