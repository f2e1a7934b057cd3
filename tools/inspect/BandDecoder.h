// One band payload: its JBIG header (BIH) read and checked against the band, and its image
// decoded with JBIG-KIT's decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inspect {

struct Bih {
    unsigned dl = 0, d = 0, p = 0, fill = 0;
    uint32_t xd = 0, yd = 0, l0 = 0;
    unsigned mx = 0, my = 0, order = 0, options = 0;
};

// Reads the 20-byte header; false when fewer than 20 bytes are given.
bool readBih(const unsigned char* payload, size_t length, Bih* bih);

// Checks the header against what the band announces (width in bits, lines) and the
// payload's padding rule (length − 20 a multiple of 32). On failure fills problem with a
// sentence and problemOffset with the offset inside the payload.
bool checkBih(const Bih& bih, size_t length, unsigned width, unsigned lines, std::string* problem,
              size_t* problemOffset);

// Decodes the payload into packed lines (MSB first, (width + 7) / 8 bytes per line) of
// exactly width × lines pixels; the bytes after the image entity must be zero padding.
// On failure fills problem and problemOffset as checkBih does.
bool decodeBand(const unsigned char* payload, size_t length, unsigned width, unsigned lines,
                std::vector<unsigned char>* image, std::string* problem, size_t* problemOffset);

} // namespace inspect
