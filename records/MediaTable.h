// The printer's media: paper sizes, media types and input slots, each with the code the page
// header carries and what the engine can do with it. Names compare whole and without regard
// to case, as the PPD's option keywords.
#pragma once

#include <cstdint>

struct PaperSize {
    const char* name; // PPD PageSize keyword, as the raster header's MediaClass carries it
    uint8_t code;
    bool duplex;      // the duplex unit takes this size
};

struct MediaType {
    const char* name; // PPD MediaType keyword
    uint8_t code;
    bool duplex;        // the duplex unit takes this media
    bool blankBackSide; // a duplex job with an odd page count gets a blank last back side
};

struct InputSlot {
    const char* name; // PPD InputSlot keyword
    uint8_t code;
};

// The entry of a name, or null.
const PaperSize* findPaperSize(const char* name);
const MediaType* findMediaType(const char* name);
const InputSlot* findInputSlot(const char* name);
// The entry of a code, or null.
const PaperSize* paperSizeOfCode(uint8_t code);
const MediaType* mediaTypeOfCode(uint8_t code);
const InputSlot* inputSlotOfCode(uint8_t code);
