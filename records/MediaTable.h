// The printer's media: paper sizes, media types and input slots, each with the code the page
// header carries and what the engine can do with it, under the PPD's name and under the name
// IPP gives it. PPD names compare whole and without regard to case, as the PPD's option
// keywords; IPP names are compared exactly, as IPP keywords are.
#pragma once

#include <cstddef>
#include <cstdint>

struct PaperSize {
    const char* name; // PPD PageSize keyword, as the raster header's MediaClass carries it
    uint8_t code;
    bool duplex;     // the duplex unit takes this size
    const char* pwg; // PWG self-describing media name of the size the PPD offers; null when it offers none
};

struct MediaType {
    const char* name; // PPD MediaType keyword
    uint8_t code;
    bool duplex;        // the duplex unit takes this media
    bool blankBackSide; // a duplex job with an odd page count gets a blank last back side
    const char* ipp;    // IPP media-type keyword
};

struct InputSlot {
    const char* name; // PPD InputSlot keyword
    uint8_t code;
    const char* ipp; // IPP media-source keyword
};

// A whole table, for front ends that list what the printer offers.
template <typename Entry> struct MediaList {
    const Entry* first;
    size_t count;
    const Entry* begin() const { return first; }
    const Entry* end() const { return first + count; }
};
MediaList<PaperSize> paperSizes();
MediaList<MediaType> mediaTypes();
MediaList<InputSlot> inputSlots();

// The entry of a name, or null. A paper is found under its PPD name and under its PWG
// self-describing name alike: a scheduler may pass either.
const PaperSize* findPaperSize(const char* name);
const MediaType* findMediaType(const char* name);
const InputSlot* findInputSlot(const char* name);
// The entry of an IPP name, or null.
const MediaType* findIppMediaType(const char* ipp);
const InputSlot* findIppInputSlot(const char* ipp);
// The entry of a code, or null.
const PaperSize* paperSizeOfCode(uint8_t code);
const MediaType* mediaTypeOfCode(uint8_t code);
const InputSlot* inputSlotOfCode(uint8_t code);

// Whether the duplex unit turns a sheet of this paper and media type. A null paper is one the
// table does not list, printed as custom paper, which it refuses; a null media type is the
// printer's default media, which it takes.
bool sheetTurns(const PaperSize* paper, const MediaType* type);
// The same for a sheet whose paper is not named: the media type alone decides.
bool mediaTypeTurns(const MediaType* type);
