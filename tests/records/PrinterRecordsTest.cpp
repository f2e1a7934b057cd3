// The printer stream's records byte for byte. Expected records are laid out here field by
// field from the record tables, independently of the structs the filter uses.
#include "records/PrinterRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the expected bytes of one record. All bytes start at zero, so an offset a test does not
// set must be zero in the real record as well. Each setter returns the object, so a record can be
// written as one chain.
struct Layout {
    Bytes bytes;
    explicit Layout(size_t size) : bytes(size, 0) {}
    // Copies the characters without a terminator, which lets a text fill its field completely.
    // Only the first offset is checked by at(), so the whole text has to fit behind it.
    Layout& text(size_t at, const std::string& s)
    {
        memcpy(&bytes.at(at), s.data(), s.size());
        return *this;
    }
    // Splits the value by shifts, not by copying memory, so the expected order does not depend on
    // the host's byte order. For example 0x0208 gives 02 08.
    Layout& be16(size_t at, uint16_t v)
    {
        bytes.at(at) = uint8_t(v >> 8);
        bytes.at(at + 1) = uint8_t(v);
        return *this;
    }
    Layout& be32(size_t at, uint32_t v)
    {
        // The shift runs 24, 16, 8, 0, so the top byte comes first: 209903 (0x000333EF) is stored
        // as 00 03 33 EF.
        for (int i = 0; i < 4; ++i)
            bytes.at(at + i) = uint8_t(v >> (24 - 8 * i));
        return *this;
    }
    Layout& byte(size_t at, uint8_t v)
    {
        bytes.at(at) = v;
        return *this;
    }
};

// Takes the object's memory as it lies, any padding included. Comparing the result with a Layout
// therefore also checks the size of the record, since vectors of different length are never equal.
template <typename Record> Bytes bytesOf(const Record& r)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    return Bytes(p, p + sizeof(Record));
}

// A job with every option switched on. Most job tests start from it and change just the value they
// are about, so a failure points at that value.
JobHeaderValues sampleJob()
{
    JobHeaderValues v;
    v.numCopies = 3;
    v.tonerSave = true;
    v.duplex = true;
    v.collate = true;
    v.timeStamp = 0x75AE3370;
    v.colour = true;
    v.planeDepth = 2;
    v.title = "Quarterly report";
    return v;
}

TEST(JobHeader, WholeRecord)
{
    JOBCMDBUF buf;
    // With zeroed memory, a byte the builder forgot would still match the expected zero; the 0xA5
    // pattern makes it show.
    memset(&buf, 0xA5, sizeof buf); // builder must clear what it does not set
    buildJobHeader(&buf, sampleJob());
    Layout expected(120);
    // The flag word at 16 is duplex 0x0200 plus collate 0x0008. The record's own size, 120, is
    // stored at offset 4.
    expected.text(0, "GDIJ").be32(4, 120).be16(8, 100).be16(10, 3).byte(12, 1).be16(16, 0x0208);
    expected.byte(20, 0x75).byte(21, 0xAE).byte(22, 0x33).byte(23, 0x70);
    expected.byte(24, 1).byte(32, 1).byte(33, 1).be16(34, 2).text(56, "Quarterly report");
    EXPECT_EQ(bytesOf(buf), expected.bytes);
}

// Both switches go off together, and the two bytes that were 1 in the whole record, toner save at
// 12 and colour at 24, must become 0.
TEST(JobHeader, GrayJobWithoutTonerSave)
{
    JobHeaderValues v = sampleJob();
    v.colour = false;
    v.tonerSave = false;
    JOBCMDBUF buf;
    buildJobHeader(&buf, v);
    Bytes b = bytesOf(buf);
    EXPECT_EQ(b[12], 0);
    EXPECT_EQ(b[24], 0);
}

// The flags are independent bits: 512 for duplex and 8 for collate, so both give 520, stored as 02
// 08. Bytes 18 and 19 stay zero in all four combinations.
TEST(JobHeader, FlagsFromDuplexAndCollate)
{
    struct Case {
        bool duplex, collate;
        uint8_t hi, lo;
    } cases[] = {{false, false, 0x00, 0x00}, // 0
                 {false, true, 0x00, 0x08},  // 8
                 {true, false, 0x02, 0x00},  // 512
                 {true, true, 0x02, 0x08}};  // 520
    for (const Case& c : cases) {
        JobHeaderValues v = sampleJob();
        v.duplex = c.duplex;
        v.collate = c.collate;
        JOBCMDBUF buf;
        buildJobHeader(&buf, v);
        Bytes b = bytesOf(buf);
        EXPECT_EQ(b[16], c.hi) << c.duplex << c.collate;
        EXPECT_EQ(b[17], c.lo) << c.duplex << c.collate;
        EXPECT_EQ(b[18], 0);
        EXPECT_EQ(b[19], 0);
    }
}

// Byte 33 holds the depth less one, so depths 1, 2 and 4 give 0, 1 and 3, while byte 32 stays 1
// whatever the depth.
TEST(JobHeader, DepthBytes)
{
    struct Case {
        unsigned depth;
        uint8_t b33;
    } cases[] = {{1, 0}, {2, 1}, {4, 3}};
    for (const Case& c : cases) {
        JobHeaderValues v = sampleJob();
        v.planeDepth = c.depth;
        JOBCMDBUF buf;
        buildJobHeader(&buf, v);
        Bytes b = bytesOf(buf);
        EXPECT_EQ(b[32], 1) << c.depth;
        EXPECT_EQ(b[33], c.b33) << c.depth;
    }
}

TEST(JobHeader, CopiesKeepLow16Bits)
{
    JobHeaderValues v = sampleJob();
    // 0x10002 needs 17 bits. The field keeps the low 16, so the record asks for 2 copies; the
    // count is not clamped to the largest value.
    v.numCopies = 0x10002;
    JOBCMDBUF buf;
    buildJobHeader(&buf, v);
    Bytes b = bytesOf(buf);
    EXPECT_EQ(b[10], 0x00);
    EXPECT_EQ(b[11], 0x02);
}

// The title field is the last 64 bytes of the record and is padded with zeros, not necessarily
// terminated. A reader has to stop at 64 bytes, because a title of 64 characters or more leaves no
// zero behind it.
TEST(JobHeader, Titles)
{
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy += char('A' + i % 26);
    const std::string sixtyFour = seventy.substr(0, 64);
    const std::string sixtyThree = seventy.substr(0, 63);
    // The title pointers reach into the strings above, which must stay alive and unchanged until
    // the loop has finished.
    struct Case {
        const char* title;
        std::string stored; // the field's 64 bytes up to its first zero (or all of it)
    } cases[] = {
        {seventy.c_str(), sixtyFour},     // no terminator
        {sixtyFour.c_str(), sixtyFour},   // exactly full
        {sixtyThree.c_str(), sixtyThree}, // one zero at the end
        {"@abcd", "abcd"},                // one leading at sign dropped
        {"@@twice", "@twice"},            // only the first one
        {"a@b", "a@b"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        JobHeaderValues v = sampleJob();
        v.title = c.title;
        JOBCMDBUF buf;
        buildJobHeader(&buf, v);
        Bytes b = bytesOf(buf);
        // The record is 120 bytes long, so the range from 56 to the end is exactly the 64 title
        // bytes, and an overlong title cannot hide anywhere behind it.
        Bytes field(b.begin() + 56, b.end());
        ASSERT_EQ(field.size(), 64u);
        // Zeros around the stored text mean the padding is compared too, not just the characters
        // up to the first zero.
        Bytes expected(64, 0);
        memcpy(expected.data(), c.stored.data(), c.stored.size());
        EXPECT_EQ(field, expected) << (c.title ? c.title : "(null)");
        // Nothing before the title field moves.
        EXPECT_EQ(b[34], 0);
        EXPECT_EQ(b[35], 2);
    }
}

// A simplex A4 page in four planes. No blank page is requested here, so tests that need one set
// insertBlankPage themselves.
PageHeaderValues samplePage()
{
    PageHeaderValues v;
    v.duplex = false;
    v.pageIndex = 6;
    v.planeLineBits = 19840;
    v.pageLines = 7016;
    v.planeCount = 4;
    v.bandCount = 110;
    v.pageWidthPoints = 595;
    v.pageHeightPoints = 842;
    return v;
}

TEST(PageHeader, WholeRecord)
{
    PAGECMDBUF buf;
    // fillPageHeader does not write every byte: the option codes and byte 11 are left to the
    // caller. Without clearing, byte 11 would be compared with whatever was on the stack.
    memset(&buf, 0, sizeof buf);
    // The codes as the writer sets them; tests/filter has them from the job's names.
    buf.paperSize = 9; // A4
    buf.inputSlot = 4; // Tray3
    buf.mediaType = 4; // Letterhead
    fillPageHeader(&buf, samplePage());
    Layout expected(64);
    expected.text(0, "GDIP").be32(4, 64).byte(8, 9).byte(9, 4).byte(10, 4);
    expected.be16(12, 19840).be16(14, 7016);
    // Eight 16-bit values, at offsets 16 to 30, all hold 100.
    for (int i = 0; i < 8; ++i)
        expected.be16(16 + 2 * i, 100);
    // Side code 1 is a simplex page, whose number is its index, 6. The sizes are in micrometres:
    // 595 points * 25400 / 72 = 209902.8, rounded to 209903. Bytes 36 to 53 are expected to be
    // zero.
    expected.byte(32, 4).byte(33, 1).be16(34, 6).be16(54, 110).be32(56, 209903).be32(60, 297039);
    EXPECT_EQ(bytesOf(buf), expected.bytes);
}

// The rest of the header leaves the codes the writer set as they are.
TEST(PageHeader, FillingLeavesTheOptionCodes)
{
    PAGECMDBUF buf;
    // The filler 0xEE differs from all the codes set below, so a code that was overwritten, or
    // never kept, cannot pass by chance.
    memset(&buf, 0xEE, sizeof buf);
    buf.paperSize = 1;
    buf.inputSlot = 1;
    buf.mediaType = 1;
    buf.reserved11 = 0;
    fillPageHeader(&buf, samplePage());
    const Bytes b = bytesOf(buf);
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[9], 1);
    EXPECT_EQ(b[10], 1);
    EXPECT_EQ(b[11], 0);
    EXPECT_EQ(kPageMediaTypeOffset, 10u);
    EXPECT_EQ(kPageSideCodeOffset, 33u);
}

// The side code is 1 for simplex, 5 for a duplex front and 13 for a duplex back; a blank page adds
// 32, so a blank back is 45. Duplex swaps the numbers within a sheet: indices 0 and 1 become 1 and
// 0, and 2 and 3 become 3 and 2. Simplex keeps the index, cut to 16 bits, so 70000 becomes 4464.
TEST(PageHeader, SideCodesAndPageNumbers)
{
    struct Case {
        bool duplex;
        unsigned index;
        bool blank;
        uint8_t side;
        uint16_t number;
    } cases[] = {
        {false, 0, false, 1, 0},
        {false, 7, false, 1, 7},
        {true, 0, false, 5, 1},
        {true, 1, false, 13, 0},
        {true, 2, false, 5, 3},
        {true, 3, false, 13, 2},
        {false, 3, true, 33, 3},
        {true, 2, true, 37, 3},
        {true, 3, true, 45, 2},
        {true, 1, true, 45, 0},
        {false, 70000, false, 1, uint16_t(70000)},
    };
    for (const Case& c : cases) {
        PageHeaderValues v = samplePage();
        v.duplex = c.duplex;
        v.pageIndex = c.index;
        v.insertBlankPage = c.blank;
        PAGECMDBUF buf{};
        fillPageHeader(&buf, v);
        Bytes b = bytesOf(buf);
        EXPECT_EQ(b[33], c.side) << c.duplex << " " << c.index << " " << c.blank;
        // Rebuilds the number from its big-endian bytes, high byte first, so the check does not
        // depend on the host.
        EXPECT_EQ(uint16_t(b[34] << 8 | b[35]), c.number) << c.duplex << " " << c.index;
    }
}

// An inch is 72 points or 25400 micrometres, and results are rounded to the nearest whole number:
// 1 point is 352.78, stored as 353. Letter divides evenly, so it would also pass with truncation;
// the other sizes would not.
TEST(PageHeader, MicrometreSizes)
{
    struct Case {
        unsigned w, h;
        uint32_t wum, hum;
    } cases[] = {
        {595, 842, 209903, 297039}, // A4
        {612, 792, 215900, 279400}, // Letter
        {0, 1, 0, 353},             // 352.78 rounds up
        {1, 2, 353, 706},           // 705.56 rounds up
    };
    for (const Case& c : cases) {
        // The function is called directly for the width only; heights are checked through the
        // record below.
        EXPECT_EQ(pointsToMicrometres(c.w), c.wum);
        PageHeaderValues v = samplePage();
        v.pageWidthPoints = c.w;
        v.pageHeightPoints = c.h;
        PAGECMDBUF buf{};
        fillPageHeader(&buf, v);
        Layout expected(64);
        expected.be32(56, c.wum).be32(60, c.hum);
        Bytes b = bytesOf(buf);
        EXPECT_EQ(Bytes(b.begin() + 56, b.end()), Bytes(expected.bytes.begin() + 56, expected.bytes.end()))
            << c.w << "x" << c.h;
    }
}

// Line and band counts are cut to their 16-bit fields: 0x12345 lines leave 0x2345 and 0x10003
// bands leave 3. The single plane also shows that byte 32 follows planeCount.
TEST(PageHeader, CountsKeepLow16Bits)
{
    PageHeaderValues v = samplePage();
    v.pageLines = 0x12345;
    v.bandCount = 0x10003;
    v.planeCount = 1;
    PAGECMDBUF buf{};
    fillPageHeader(&buf, v);
    Bytes b = bytesOf(buf);
    EXPECT_EQ(b[14], 0x23);
    EXPECT_EQ(b[15], 0x45);
    EXPECT_EQ(b[54], 0x00);
    EXPECT_EQ(b[55], 0x03);
    EXPECT_EQ(b[32], 1);
}

// The four lengths stand in the order K, Y, M, C. The K value has four different bytes, which
// exposes a wrong byte order, and the C value has its top bit set, which exposes signed handling.
TEST(BandHeader, WholeRecord)
{
    BandHeaderValues v;
    v.first = true;
    v.last = false;
    v.kLength = 0x01020304;
    v.yLength = 52;
    v.mLength = 84;
    v.cLength = 0xA0B0C0D0;
    v.planeLineBits = 4992;
    v.bandLines = 256;
    BANDCMDBUF buf;
    memset(&buf, 0x5A, sizeof buf);
    buildBandHeader(&buf, v);
    Layout expected(32);
    expected.text(0, "GDIB").be32(4, 1).be32(8, 0x01020304).be32(12, 52).be32(16, 84);
    expected.be32(20, 0xA0B0C0D0).be16(24, 4992).be16(26, 256);
    EXPECT_EQ(bytesOf(buf), expected.bytes);
}

// First adds 1 and last adds 2, so a page with a single band carries 3. The blank mark is a
// separate byte at offset 30 and leaves the flags alone.
TEST(BandHeader, FlagsAndBlankByte)
{
    struct Case {
        bool first, last, blank;
        uint8_t flags, blankByte;
    } cases[] = {
        {true, true, false, 3, 0},  {true, false, false, 1, 0}, {false, false, false, 0, 0},
        {false, true, false, 2, 0}, {false, true, true, 2, 1},  {true, true, true, 3, 1},
    };
    for (const Case& c : cases) {
        BandHeaderValues v;
        v.first = c.first;
        v.last = c.last;
        v.blankPage = c.blank;
        // The other three lengths are not set and must come out as zero, so this also relies on
        // the default values of BandHeaderValues.
        v.kLength = 20; // a gray band: K only
        v.planeLineBits = 128;
        v.bandLines = 1;
        BANDCMDBUF buf;
        buildBandHeader(&buf, v);
        Layout expected(32);
        expected.text(0, "GDIB").byte(7, c.flags).be32(8, 20).be16(24, 128).be16(26, 1);
        expected.byte(30, c.blankByte);
        EXPECT_EQ(bytesOf(buf), expected.bytes) << c.first << c.last << c.blank;
    }
}

// The strings are built with the declared sizes, not up to a terminator, so a wrong size constant
// fails as well. The null and cancel commands are both 16 bytes, padded with spaces.
TEST(Commands, Bytes)
{
    EXPECT_EQ(std::string(kNullCommand, kNullCommandSize), std::string("GDIC") + std::string(12, ' '));
    EXPECT_EQ(std::string(kCancelCommand, kCancelCommandSize), "GDIC CANCEL     ");
    EXPECT_EQ(std::string(kJobTrailer, kJobTrailerSize), "JIDG");
}

// Names match as a whole and in any case. An unknown name gives 255, and so do a prefix (A) and a
// name with a trailing space. An empty or null name gives 1, the same code as Letter.
TEST(CodeTables, PaperSizes)
{
    struct Case {
        const char* name;
        uint8_t code;
    } table[] = {
        {"Letter", 1},   {"Legal", 5},     {"Statement", 6},   {"Executive", 7}, {"A3", 8},
        {"A4", 9},       {"A5", 11},       {"B4", 12},         {"B5", 13},       {"FanFoldGermanLegal", 14},
        {"Ledger", 17},  {"Env10", 20},    {"EnvDL", 27},      {"EnvC5", 28},    {"JPNEnv4", 74},
        {"EnvYoh3", 86}, {"EnvC6", 31},    {"EnvMonarch", 37}, {"Postcard", 43}, {"DoublePostcardRotated", 69},
        {"A6", 70},      {"EnvChou3", 73}, {"A5Rotated", 78},  {"B6", 88},       {"EnvYoh4", 91},
        {"8x13", 122},   {"Folio", 123},   {"Kai8", 125},      {"Kai16", 126},   {"MLG", 132},
        {"ILG", 133},    {"ALG", 134},
    };
    for (const Case& c : table) {
        std::string lower = c.name, upper = c.name;
        for (char& ch : lower)
            ch = char(tolower(ch));
        for (char& ch : upper)
            ch = char(toupper(ch));
        EXPECT_EQ(paperSizeCode(c.name), c.code) << c.name;
        EXPECT_EQ(paperSizeCode(lower.c_str()), c.code) << lower;
        EXPECT_EQ(paperSizeCode(upper.c_str()), c.code) << upper;
    }
    struct Case2 {
        const char* name;
        uint8_t code;
    } others[] = {
        {"CUSTOM.200x300mm", 255},
        {"Custom.595x842", 255},
        {"custom", 255},
        {"Tabloid", 255},
        {"A4 ", 255},
        {"A", 255},
        {"", 1},
        {nullptr, 1},
    };
    for (const Case2& c : others)
        EXPECT_EQ(paperSizeCode(c.name), c.code) << (c.name ? c.name : "(null)");
}

// Unlike paper sizes, an unknown media name gives 0, the same code as PlainRecycled, and so do
// empty and null. Only codes 4, 5 and 6 need a blank back side.
TEST(CodeTables, MediaTypes)
{
    struct Case {
        const char* name;
        uint8_t code;
        bool blankBackSide;
    } cases[] = {
        {"PlainRecycled", 0, false}, {"Plain", 1, false},     {"Recycled", 2, false},  {"Color", 3, false},
        {"Letterhead", 4, true},     {"Preprinted", 5, true}, {"Prepunched", 6, true}, {"Labels", 7, false},
        {"Bond", 8, false},          {"Cardstock", 9, false}, {"Thick", 12, false},    {"Thick160", 13, false},
        {"Envelope", 14, false},     {"Thin", 15, false},     {"Plain90", 16, false},  {"Thinner", 18, false},
        {"plain", 1, false},         {"LETTERHEAD", 4, true}, {"Glossy", 0, false},    {"", 0, false},
        {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mediaTypeCode(c.name), c.code) << (c.name ? c.name : "(null)");
        // The second function takes the code, not the name, so it is fed the result of the first;
        // a wrong code can therefore fail both checks.
        EXPECT_EQ(mediaNeedsBlankBackSide(mediaTypeCode(c.name)), c.blankBackSide) << (c.name ? c.name : "(null)");
    }
}

} // namespace
