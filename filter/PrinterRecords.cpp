/*
 * Translates option names into one-byte printer codes and back, and fills the job, page and band
 * records from plain host values. Multi-byte numbers are stored big-endian. The job and band
 * builders clear their record first, but the page record is filled by two functions,
 * setPageOptionCodes and fillPageHeader, which write separate fields and so can run in either
 * order. Nothing is kept between calls.
 */
#include "filter/PrinterRecords.h"

#include "util/BytesOrder.h"
#include "util/Dictionary.h"

#include <cmath>
#include <cstring>

namespace {

// Tables of these rows are read both ways, by name in lookUp and by code in nameOf. The first
// match wins, so a repeated name or code would hide the later row.
struct CodeEntry {
    const char* name;
    uint8_t code;
};

const CodeEntry kPaperSizes[] = {
    {"Letter", 1},       {"Legal", 5},        {"Statement", 6},
    {"Executive", 7},    {"A3", 8},           {"A4", 9},
    {"A5", 11},          {"B4", 12},          {"B5", 13},
    {"FanFoldGermanLegal", 14},               {"Ledger", 17},
    {"Env10", 20},       {"EnvDL", 27},       {"EnvC5", 28},
    {"EnvC6", 31},       {"EnvMonarch", 37},  {"Postcard", 43},
    {"DoublePostcardRotated", 69},            {"A6", 70},
    {"EnvChou3", 73},    {"JPNEnv4", 74},     {"A5Rotated", 78},
    {"EnvYoh3", 86},     {"B6", 88},          {"EnvYoh4", 91},
    {"8x13", 122},       {"Folio", 123},      {"Kai8", 125},
    {"Kai16", 126},      {"MLG", 132},        {"ILG", 133},
    {"ALG", 134},
};

const CodeEntry kInputSlots[] = {
    {"Automatic", 0}, {"Manual", 1}, {"Tray1", 2}, {"Tray2", 3}, {"Tray3", 4}, {"Tray4", 5},
};

// The codes have gaps: 10, 11 and 17 have no row, so mediaTypeName gives null for them.
const CodeEntry kMediaTypes[] = {
    {"PlainRecycled", 0}, {"Plain", 1},       {"Recycled", 2},    {"Color", 3},
    {"Letterhead", 4},    {"Preprinted", 5},  {"Prepunched", 6},  {"Labels", 7},
    {"Bond", 8},          {"Cardstock", 9},   {"Thick", 12},      {"Thick160", 13},
    {"Envelope", 14},     {"Thin", 15},       {"Plain90", 16},    {"Thinner", 18},
};

// Leaves *code alone when the name is null or not in the table; callers set their default there
// beforehand.
template <size_t N>
bool lookUp(const CodeEntry (&table)[N], const char* name, uint8_t* code)
{
    if (!name)
        return false;
    for (const CodeEntry& entry : table) {
        if (strCmp(entry.name, name) == 0) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

// The result is a string literal from the table, not to be freed, or null when no row has the
// code.
template <size_t N>
const char* nameOf(const CodeEntry (&table)[N], uint8_t code)
{
    for (const CodeEntry& entry : table) {
        if (entry.code == code)
            return entry.name;
    }
    return nullptr;
}

void setTag(char* tag, const char* text)
{
    // Copies exactly four characters without a terminator, so text must hold at least four.
    memcpy(tag, text, 4);
}

} // namespace

// A null or empty name gives 1, the code of Letter; "A4" gives 9. Code 255 has no row, so
// paperSizeName cannot turn it back into a name.
uint8_t paperSizeCode(const char* mediaClass)
{
    uint8_t code = 1;
    if (lookUp(kPaperSizes, mediaClass, &code))
        return code;
    // "Custom..." names and every other unknown name share the code 255.
    if (mediaClass && *mediaClass)
        code = 255;
    return code;
}

// A null or unknown name gives 0, which is also the code of Automatic, so callers cannot tell the
// two apart.
uint8_t inputSlotCode(const char* inputSlot)
{
    uint8_t code = 0;
    lookUp(kInputSlots, inputSlot, &code);
    return code;
}

// Null and unknown names fall back to 0, the code of PlainRecycled.
uint8_t mediaTypeCode(const char* mediaType)
{
    uint8_t code = 0;
    lookUp(kMediaTypes, mediaType, &code);
    return code;
}

const char* paperSizeName(uint8_t code)
{
    return nameOf(kPaperSizes, code);
}

const char* inputSlotName(uint8_t code)
{
    return nameOf(kInputSlots, code);
}

const char* mediaTypeName(uint8_t code)
{
    return nameOf(kMediaTypes, code);
}

bool mediaNeedsBlankBackSide(uint8_t code)
{
    // These are Letterhead, Preprinted and Prepunched in kMediaTypes; the numbers must follow any
    // change to that table.
    return code == 4 || code == 5 || code == 6;
}

uint32_t pointsToMicrometres(unsigned points)
{
    // A point is 1/72 inch. Working in double and rounding once at the end keeps the fraction: 612
    // points give 215900, and 595 give 209903.
    return static_cast<uint32_t>(lround(static_cast<double>(points) / 72.0 * 25.4 * 1000.0));
}

// Simplex pages give 1. Duplex pages give 5 for even indexes and 13 for odd ones, and a blank page
// adds 32, as in 45 for an odd duplex index.
uint8_t pageSideCode(bool duplex, unsigned pageIndex, bool insertBlankPage)
{
    uint8_t code = 1;
    if (duplex) {
        code |= 4;
        if (pageIndex & 1)
            code |= 8;
    }
    if (insertBlankPage)
        code |= 32;
    return code;
}

unsigned pageNumberForIndex(bool duplex, unsigned pageIndex)
{
    if (!duplex)
        return pageIndex;
    // Swaps the two sides of each sheet: indexes 0, 1, 2, 3 become 1, 0, 3, 2.
    return (pageIndex & 1) ? pageIndex - 1 : pageIndex + 1;
}

void buildJobHeader(JOBCMDBUF* buf, const JobHeaderValues& v)
{
    *buf = JOBCMDBUF{};
    setTag(buf->tag, "GDIJ");
    buf->length = CFSwapInt32HostToBig(sizeof(JOBCMDBUF));
    buf->fixed100 = CFSwapInt16HostToBig(100);
    buf->copies = CFSwapInt16HostToBig(static_cast<uint16_t>(v.numCopies));
    buf->tonerSave = v.tonerSave ? 1 : 0;
    // Built in host order and swapped once when stored: duplex with collate is 0x0208, written as
    // bytes 02 08.
    uint16_t flags = 0;
    if (v.duplex)
        flags |= 0x0200;
    if (v.collate)
        flags |= 0x0008;
    buf->jobFlags = CFSwapInt16HostToBig(flags);
    buf->timeStamp = CFSwapInt32HostToBig(v.timeStamp);
    buf->colourJob = v.colour ? 1 : 0;
    // The low byte holds the depth less one under a high byte of 1: depth 1 gives 0x0100, depth 4
    // gives 0x0103.
    buf->depthWord = CFSwapInt16HostToBig(static_cast<uint16_t>(256 + v.planeDepth - 1));
    buf->fixed2 = CFSwapInt16HostToBig(2);
    const char* title = v.title ? v.title : "";
    // Drops one leading '@' only, so "@@a" becomes "@a".
    if (*title == '@')
        ++title;
    // The record is already zero, so a short title is zero-filled; a full field carries no
    // terminator.
    memcpy(buf->title, title, strnlen(title, sizeof(buf->title)));
}

void setPageOptionCodes(PAGECMDBUF* buf, const char* mediaClass, const char* mediaType,
                        const char* inputSlot)
{
    buf->mediaType = mediaTypeCode(mediaType);
    buf->inputSlot = inputSlotCode(inputSlot);
    buf->reserved11 = 0;
    buf->paperSize = paperSizeCode(mediaClass);
}

// Does not clear the record, so that codes already set by setPageOptionCodes survive; the reserved
// fields are therefore zeroed one by one.
void fillPageHeader(PAGECMDBUF* buf, const PageHeaderValues& v)
{
    setTag(buf->tag, "GDIP");
    buf->length = CFSwapInt32HostToBig(sizeof(PAGECMDBUF));
    // Width and line count have to fit in 16 bits, the limit that unsupportedPageReason applies to
    // the padded plane line and the page height.
    buf->planeLineBits = CFSwapInt16HostToBig(static_cast<uint16_t>(v.planeLineBits));
    buf->pageLines = CFSwapInt16HostToBig(static_cast<uint16_t>(v.pageLines));
    for (uint16_t& word : buf->fixed100)
        word = CFSwapInt16HostToBig(100);
    buf->planeCount = static_cast<uint8_t>(v.planeCount);
    // Side and number come from the same index and must agree: duplex index 1 gives side code 13
    // and page number 0.
    buf->sideCode = pageSideCode(v.duplex, v.pageIndex, v.insertBlankPage);
    buf->pageNumber =
        CFSwapInt16HostToBig(static_cast<uint16_t>(pageNumberForIndex(v.duplex, v.pageIndex)));
    for (uint32_t& word : buf->reserved36)
        word = 0;
    buf->reserved52 = 0;
    buf->bandCount = CFSwapInt16HostToBig(static_cast<uint16_t>(v.bandCount));
    buf->pageWidth = CFSwapInt32HostToBig(pointsToMicrometres(v.pageWidthPoints));
    buf->pageHeight = CFSwapInt32HostToBig(pointsToMicrometres(v.pageHeightPoints));
}

void buildBandHeader(BANDCMDBUF* buf, const BandHeaderValues& v)
{
    *buf = BANDCMDBUF{};
    setTag(buf->tag, "GDIB");
    // The flags are independent, so the only band of a page can carry both.
    uint32_t flags = 0;
    if (v.first)
        flags |= kBandFirst;
    if (v.last)
        flags |= kBandLast;
    buf->bandFlags = CFSwapInt32HostToBig(flags);
    buf->kLength = CFSwapInt32HostToBig(v.kLength);
    buf->yLength = CFSwapInt32HostToBig(v.yLength);
    buf->mLength = CFSwapInt32HostToBig(v.mLength);
    buf->cLength = CFSwapInt32HostToBig(v.cLength);
    buf->planeLineBits = CFSwapInt16HostToBig(static_cast<uint16_t>(v.planeLineBits));
    buf->bandLines = CFSwapInt16HostToBig(static_cast<uint16_t>(v.bandLines));
    buf->blankPage = v.blankPage ? 1 : 0;
}
