// The records of the printer stream, byte for byte, and the code tables through which a
// page's media, tray and paper size become codes. Every multi-byte field is stored
// big-endian; every byte a builder does not name stays zero.
#pragma once

#include <cstddef>
#include <cstdint>

// Job header: written once, in front of the first page header.
struct JOBCMDBUF {
    char tag[4];            //   0  "GDIJ"
    uint32_t length;        //   4  120
    uint16_t fixed100;      //   8  100
    uint16_t copies;        //  10  NumCopies of the first page, low 16 bits
    uint8_t tonerSave;      //  12  1 when toner saving is on
    uint8_t reserved13[3];  //  13
    uint16_t jobFlags;      //  16  0x0200 duplex, 0x0008 collate
    uint16_t reserved18;    //  18
    uint32_t timeStamp;     //  20  date()
    uint8_t colourJob;      //  24  1 for CMYK, 0 for gray
    uint8_t reserved25[7];  //  25
    uint16_t depthWord;     //  32  256 + planeDepth - 1
    uint16_t fixed2;        //  34  2
    uint8_t reserved36[20]; //  36
    char title[64];         //  56  job title, strncpy-style, no terminator when full
};

// Page header: stands directly in front of the band header of the page's band 0.
struct PAGECMDBUF {
    char tag[4];            //   0  "GDIP"
    uint32_t length;        //   4  64
    uint8_t paperSize;      //   8  paperSizeCode(MediaClass)
    uint8_t inputSlot;      //   9  the InputSlot option's code in the media table
    uint8_t mediaType;      //  10  mediaTypeCode(MediaType)
    uint8_t reserved11;     //  11
    uint16_t planeLineBits; //  12  bits per halftoned plane line, a multiple of 128
    uint16_t pageLines;     //  14  cupsHeight, low 16 bits
    uint16_t fixed100[8];   //  16  eight words of 100
    uint8_t planeCount;     //  32  1 (gray) or 4 (CMYK)
    uint8_t sideCode;       //  33  pageSideCode()
    uint16_t pageNumber;    //  34  pageNumberForIndex(), low 16 bits
    uint32_t reserved36[4]; //  36
    uint16_t reserved52;    //  52
    uint16_t bandCount;     //  54  bands of the page, low 16 bits
    uint32_t pageWidth;     //  56  micrometres
    uint32_t pageHeight;    //  60  micrometres
};

// Band header: followed by the non-empty payloads in the order K, Y, M, C.
struct BANDCMDBUF {
    char tag[4];            //   0  "GDIB"
    uint32_t bandFlags;     //   4  1 first band, 2 last band
    uint32_t kLength;       //   8  K payload bytes (the only plane of a gray page)
    uint32_t yLength;       //  12
    uint32_t mLength;       //  16
    uint32_t cLength;       //  20
    uint16_t planeLineBits; //  24  as in the page header
    uint16_t bandLines;     //  26  lines in this band
    uint16_t reserved28;    //  28
    uint8_t blankPage;      //  30  1 on the last band of an all-zero page
    uint8_t reserved31;     //  31
};

// Every field sits on its natural alignment, so the structs need no packing; these checks
// keep the layouts honest on any compiler.
static_assert(sizeof(JOBCMDBUF) == 120, "job header is 120 bytes");
static_assert(offsetof(JOBCMDBUF, copies) == 10, "");
static_assert(offsetof(JOBCMDBUF, tonerSave) == 12, "");
static_assert(offsetof(JOBCMDBUF, jobFlags) == 16, "");
static_assert(offsetof(JOBCMDBUF, timeStamp) == 20, "");
static_assert(offsetof(JOBCMDBUF, colourJob) == 24, "");
static_assert(offsetof(JOBCMDBUF, depthWord) == 32, "");
static_assert(offsetof(JOBCMDBUF, fixed2) == 34, "");
static_assert(offsetof(JOBCMDBUF, title) == 56, "");
static_assert(sizeof(PAGECMDBUF) == 64, "page header is 64 bytes");
static_assert(offsetof(PAGECMDBUF, paperSize) == 8, "");
static_assert(offsetof(PAGECMDBUF, planeLineBits) == 12, "");
static_assert(offsetof(PAGECMDBUF, fixed100) == 16, "");
static_assert(offsetof(PAGECMDBUF, planeCount) == 32, "");
static_assert(offsetof(PAGECMDBUF, sideCode) == 33, "");
static_assert(offsetof(PAGECMDBUF, pageNumber) == 34, "");
static_assert(offsetof(PAGECMDBUF, reserved52) == 52, "");
static_assert(offsetof(PAGECMDBUF, bandCount) == 54, "");
static_assert(offsetof(PAGECMDBUF, pageWidth) == 56, "");
static_assert(offsetof(PAGECMDBUF, pageHeight) == 60, "");
static_assert(sizeof(BANDCMDBUF) == 32, "band header is 32 bytes");
static_assert(offsetof(BANDCMDBUF, kLength) == 8, "");
static_assert(offsetof(BANDCMDBUF, cLength) == 20, "");
static_assert(offsetof(BANDCMDBUF, planeLineBits) == 24, "");
static_assert(offsetof(BANDCMDBUF, blankPage) == 30, "");

// Byte offsets that are rewritten or read in an already built page header.
constexpr size_t kPageMediaTypeOffset = offsetof(PAGECMDBUF, mediaType);
constexpr size_t kPageSideCodeOffset = offsetof(PAGECMDBUF, sideCode);

// The fixed commands. Each array has one extra terminating zero that is never sent:
// send exactly the ...Size bytes.
constexpr size_t kNullCommandSize = 16;
constexpr char kNullCommand[kNullCommandSize + 1] = "GDIC            ";
constexpr size_t kCancelCommandSize = 16;
constexpr char kCancelCommand[kCancelCommandSize + 1] = "GDIC CANCEL     ";
constexpr size_t kJobTrailerSize = 4;
constexpr char kJobTrailer[kJobTrailerSize + 1] = "JIDG";
static_assert(sizeof(kNullCommand) == kNullCommandSize + 1, "");
static_assert(sizeof(kCancelCommand) == kCancelCommandSize + 1, "");

// Band flags.
constexpr uint32_t kBandFirst = 1;
constexpr uint32_t kBandLast = 2;

// Side code of a duplex front side that leaves at job end without its back side.
constexpr uint8_t kSideCodeSingle = 1;

struct JobHeaderValues {
    unsigned numCopies = 1;      // NumCopies of the first page's raster header
    bool tonerSave = false;      // doTonerSave
    bool duplex = false;         // the job prints duplex
    bool collate = false;        // Collate of the first page's raster header is nonzero
    uint32_t timeStamp = 0;      // date()
    bool colour = false;         // the first page has more than one colour channel
    unsigned planeDepth = 1;     // 1, 2 or 4 bits per halftoned pixel
    const char* title = nullptr; // argv[3]; a leading "@" is dropped; null counts as empty
};

struct PageHeaderValues {
    bool duplex = false;          // the job prints duplex
    unsigned pageIndex = 0;       // 0-based index in the raster input (blank back side: page count)
    bool insertBlankPage = false; // the page is the inserted blank back side
    unsigned planeLineBits = 0;
    unsigned pageLines = 0;        // cupsHeight
    unsigned planeCount = 1;       // bytesPerPixel: 1 or 4
    unsigned bandCount = 0;        // ditherBandCount
    unsigned pageWidthPoints = 0;  // PageSize[0], 1/72 inch
    unsigned pageHeightPoints = 0; // PageSize[1]
};

struct BandHeaderValues {
    bool first = false;   // band 0 of the page
    bool last = false;    // the page's last band
    uint32_t kLength = 0; // payload lengths; Y, M and C are 0 on gray pages
    uint32_t yLength = 0;
    uint32_t mLength = 0;
    uint32_t cLength = 0;
    unsigned planeLineBits = 0;
    unsigned bandLines = 0;
    bool blankPage = false; // set only on the last band of a page whose raster was all zero
};

// Clears the record and fills every field.
void buildJobHeader(JOBCMDBUF* buf, const JobHeaderValues& values);

// Fills every field of the page header except the paper size, input slot and media type codes
// and offset 11 (offsets 8 to 11), which the caller sets and which it leaves as they are. The
// caller clears the record first.
void fillPageHeader(PAGECMDBUF* buf, const PageHeaderValues& values);

// Clears the record and fills every field.
void buildBandHeader(BANDCMDBUF* buf, const BandHeaderValues& values);

// Side code: bit 0 always, 4 duplex, 8 odd index in a duplex job, 32 inserted blank page.
uint8_t pageSideCode(bool duplex, unsigned pageIndex, bool insertBlankPage);
// Without duplex the index; with duplex index + 1 for even and index - 1 for odd indexes.
unsigned pageNumberForIndex(bool duplex, unsigned pageIndex);

// Points (1/72 inch) to micrometres, rounded to nearest, halves away from zero.
uint32_t pointsToMicrometres(unsigned points);

// Code tables; names compare whole and without regard to case.
// Unknown non-empty names give 255, an empty (or null) name 1 (Letter).
uint8_t paperSizeCode(const char* mediaClass);
// Unknown, empty or missing values give 0 (PlainRecycled).
uint8_t mediaTypeCode(const char* mediaType);
// Letterhead, Preprinted and Prepunched: a duplex job with an odd page count gets a blank
// last back side on these.
bool mediaNeedsBlankBackSide(uint8_t mediaTypeCode);
// Reverse lookups for tools that read a stream: the table's name of a code, or null for a
// code outside the table (255, the code of every unknown paper, has no name).
const char* paperSizeName(uint8_t code);
const char* inputSlotName(uint8_t code);
const char* mediaTypeName(uint8_t code);
