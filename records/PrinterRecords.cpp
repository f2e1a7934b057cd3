/*
 * Turns plain values into the job, page and band records of the printer stream, and media names
 * into codes and back through the media tables. Multi-byte values are swapped to big-endian as
 * they are stored, after being cut to the width of their field. The job and band builders clear
 * their record first; the page builder does not, so its caller has to clear the record before
 * setting the media codes and calling it.
 */
#include "records/PrinterRecords.h"

#include "records/MediaTable.h"

#include "util/BytesOrder.h"

#include <cmath>
#include <cstring>

namespace {

// Copies exactly four bytes and no terminator, so `text` must have at least four.
void setTag(char* tag, const char* text)
{
    memcpy(tag, text, 4);
}

} // namespace

uint8_t paperSizeCode(const char* mediaClass)
{
    if (const PaperSize* size = findPaperSize(mediaClass))
        return size->code;
    // "Custom..." names and every other unknown name share the code 255.
    return mediaClass && *mediaClass ? 255 : 1;
}

// The fallback 0 is also the code of PlainRecycled, so a caller cannot tell an unknown type from
// that one.
uint8_t mediaTypeCode(const char* mediaType)
{
    const MediaType* type = findMediaType(mediaType);
    return type ? type->code : 0;
}

const char* paperSizeName(uint8_t code)
{
    const PaperSize* size = paperSizeOfCode(code);
    return size ? size->name : nullptr;
}

const char* inputSlotName(uint8_t code)
{
    const InputSlot* slot = inputSlotOfCode(code);
    return slot ? slot->name : nullptr;
}

const char* mediaTypeName(uint8_t code)
{
    const MediaType* type = mediaTypeOfCode(code);
    return type ? type->name : nullptr;
}

bool mediaNeedsBlankBackSide(uint8_t code)
{
    const MediaType* type = mediaTypeOfCode(code);
    return type && type->blankBackSide;
}

// Dividing as double keeps the fraction: 612 points give 215900, and 595 give 209903 (from
// 209902.8).
uint32_t pointsToMicrometres(unsigned points)
{
    return static_cast<uint32_t>(lround(static_cast<double>(points) / 72.0 * 25.4 * 1000.0));
}

// In a duplex job index 0 gives 1 + 4 = 5 and index 1 gives 13. A blank back side after three
// pages has index 3 and gives 45.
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

// Swaps the numbers within each sheet: indexes 0, 1, 2, 3 become 1, 0, 3, 2. An odd index is at
// least 1, so the subtraction cannot wrap.
unsigned pageNumberForIndex(bool duplex, unsigned pageIndex)
{
    if (!duplex)
        return pageIndex;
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
    uint16_t flags = 0;
    if (v.duplex)
        flags |= 0x0200;
    if (v.collate)
        flags |= 0x0008;
    buf->jobFlags = CFSwapInt16HostToBig(flags);
    buf->timeStamp = CFSwapInt32HostToBig(v.timeStamp);
    buf->colourJob = v.colour ? 1 : 0;
    // Depths 1, 2 and 4 give 256, 257 and 259.
    buf->depthWord = CFSwapInt16HostToBig(static_cast<uint16_t>(256 + v.planeDepth - 1));
    buf->fixed2 = CFSwapInt16HostToBig(2);
    const char* title = v.title ? v.title : "";
    // Only one "@" is dropped: "@@a" is stored as "@a".
    if (*title == '@')
        ++title;
    // The record is already zero, so a short title is zero-filled; a full field carries no
    // terminator.
    memcpy(buf->title, title, strnlen(title, sizeof(buf->title)));
}

// Clearing the record here would wipe the paper, slot and media codes the caller may already have
// set.
void fillPageHeader(PAGECMDBUF* buf, const PageHeaderValues& v)
{
    setTag(buf->tag, "GDIP");
    buf->length = CFSwapInt32HostToBig(sizeof(PAGECMDBUF));
    buf->planeLineBits = CFSwapInt16HostToBig(static_cast<uint16_t>(v.planeLineBits));
    buf->pageLines = CFSwapInt16HostToBig(static_cast<uint16_t>(v.pageLines));
    for (uint16_t& word : buf->fixed100)
        word = CFSwapInt16HostToBig(100);
    buf->planeCount = static_cast<uint8_t>(v.planeCount);
    buf->sideCode = pageSideCode(v.duplex, v.pageIndex, v.insertBlankPage);
    buf->pageNumber = CFSwapInt16HostToBig(static_cast<uint16_t>(pageNumberForIndex(v.duplex, v.pageIndex)));
    // Zeroed by hand because this builder does not clear the record.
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
    // A page with a single band is both first and last, so its flags are 3.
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
