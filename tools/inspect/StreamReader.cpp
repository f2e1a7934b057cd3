/*
 * Walks a printer stream from front to back and fills a StreamLayout with its job, pages, bands
 * and records, checking every field on the way. Reader::run skips null commands, looks at the tag
 * under pos_ and hands over to readJob, readPage or readBand, which advance pos_ once a header has
 * passed. Headers are put into the layout before their fields are checked, so a listing can show
 * the one that failed. The first fault ends the walk, leaving what was read so far in the layout.
 * The order enforced is job header, pages with their announced bands, an optional cancel, then the
 * trailer.
 */
#include "tools/inspect/StreamReader.h"

#include "records/PrinterRecords.h"
#include "util/BytesOrder.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace inspect {

// The plane index is also the position in the length and payloadOffset arrays of a band. An index
// outside the range, such as the -1 of a record without a plane, gives "?".
const char* planeLetter(int plane)
{
    static const char* const letters[kPlaneCount] = {"K", "Y", "M", "C"};
    return plane >= 0 && plane < kPlaneCount ? letters[plane] : "?";
}

const char* planeName(int plane)
{
    static const char* const names[kPlaneCount] = {"black", "yellow", "magenta", "cyan"};
    return plane >= 0 && plane < kPlaneCount ? names[plane] : "?";
}

// Unpacks bit fields that start with the hour in the lowest bits. Seconds are stored in steps of
// two, months from 0 and years from 1980. For example 0x792c53ca gives hour 10, minute 30, second
// 10 * 2 = 20, year 1980 + 44 = 2024, month 2 + 1 = 3 and day 15. Ranges are not checked, so a
// month field of 15 comes out as 16.
StampFields unpackTimeStamp(uint32_t s)
{
    StampFields f;
    f.hour = s & 0x1f;
    f.minute = (s >> 5) & 0x3f;
    f.second = ((s >> 11) & 0x1f) * 2;
    f.year = 1980 + ((s >> 16) & 0x3f);
    f.month = ((s >> 23) & 0x0f) + 1;
    f.day = (s >> 27) & 0x1f;
    return f;
}

// The accepted codes are sums of bits: 4 appears in the duplex codes, 8 in the back sides and 32
// in the inserted blanks, so 45 is 32 + 8 + 4 + 1. readPage compares the result with the default
// text to reject a code, so that wording must stay the same in both places.
std::string sideCodeMeaning(unsigned code)
{
    switch (code) {
    case 1:
        return "single side";
    case 5:
        return "duplex front side";
    case 13:
        return "duplex back side";
    case 33:
        return "inserted blank page";
    case 37:
        return "inserted blank front side";
    case 45:
        return "inserted blank back side";
    default:
        return "unknown side code";
    }
}

namespace {

bool isAllZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (p[i])
            return false;
    }
    return true;
}

// A single pass over the data with one cursor. pos_ never exceeds size_, because it moves only
// past bytes that a length check has covered. Layout and fault belong to the caller.
class Reader {
public:
    Reader(const unsigned char* data, size_t size, StreamLayout* layout, Fault* fault)
        : data_(data), size_(size), layout_(layout), fault_(fault)
    {
    }

    bool run();

private:
    bool fail(size_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Reads the last page without a test, so it may be called only when pageOpen() is true.
    bool failOpenPage(size_t offset, const char* what)
    {
        const PageInfo& open = layout_->pages.back();
        return fail(offset, "%s while page %zu has sent %zu of %u bands", what, layout_->pages.size(),
                    open.bands.size(), open.bandCount);
    }
    // Subtracting from size_ cannot wrap as pos_ is never larger, whereas pos_ + n could overflow
    // for a huge length.
    bool remains(size_t n) const { return size_ - pos_ >= n; }
    // The length test comes first so that memcmp does not read beyond the end of the data.
    bool at(const char* text, size_t n) const { return remains(n) && memcmp(data_ + pos_, text, n) == 0; }
    bool skipNulls();
    bool readJob();
    bool readPage();
    bool readBand();
    bool pageOpen() const { return !layout_->pages.empty() && !layout_->pages.back().complete(); }
    void add(Record::Kind kind, size_t offset, size_t length, int band = -1, int plane = -1);

    const unsigned char* data_;
    size_t size_;
    StreamLayout* layout_;
    Fault* fault_;
    size_t pos_ = 0;
    bool cutShort_ = false; // the last band left planes out: only a cancel may follow
};

// Returns false so that a check can report and leave in one return statement. A message longer
// than 511 characters is cut by vsnprintf.
bool Reader::fail(size_t offset, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fault_->offset = offset;
    fault_->what = text;
    return false;
}

void Reader::add(Record::Kind kind, size_t offset, size_t length, int band, int plane)
{
    Record r{kind, offset, length};
    // This is the index of the newest page, or -1 before the first. A page must therefore be
    // stored before its own record is added.
    r.page = static_cast<int>(layout_->pages.size()) - 1;
    r.band = band;
    r.plane = plane;
    layout_->records.push_back(r);
}

// Steps over null commands wherever they may stand, between records and between the payloads of a
// band. A run becomes one record, which keeps long padding from flooding the listing.
bool Reader::skipNulls()
{
    while (at(kNullCommand, kNullCommandSize)) {
        std::vector<Record>& records = layout_->records;
        // Only a null record that ends exactly at pos_ is extended; after any other record a new
        // one begins.
        if (!records.empty() && records.back().kind == Record::Null &&
            records.back().offset + records.back().length == pos_) {
            records.back().length += kNullCommandSize;
            ++records.back().repeat;
        } else {
            add(Record::Null, pos_, kNullCommandSize);
        }
        pos_ += kNullCommandSize;
    }
    return true;
}

// Accepts one job header, before any cancel. The values are copied out and recorded first and
// judged afterwards, and pos_ moves only when all of them hold.
bool Reader::readJob()
{
    if (layout_->hasJob)
        return fail(pos_, "second job header");
    if (layout_->cancelled)
        return fail(pos_, "job header after the cancel command");
    if (!remains(sizeof(JOBCMDBUF)))
        return fail(pos_, "job header truncated: %zu of %zu bytes", size_ - pos_, sizeof(JOBCMDBUF));
    JOBCMDBUF raw;
    // Copying into a local struct avoids reading multi-byte fields at an address that may not be
    // aligned for them.
    memcpy(&raw, data_ + pos_, sizeof(raw));
    JobInfo& job = layout_->job;
    job.offset = pos_;
    job.copies = CFSwapInt16BigToHost(raw.copies);
    job.tonerSave = raw.tonerSave != 0;
    job.jobFlags = CFSwapInt16BigToHost(raw.jobFlags);
    job.timeStamp = CFSwapInt32BigToHost(raw.timeStamp);
    job.colour = raw.colourJob != 0;
    job.depthWord = CFSwapInt16BigToHost(raw.depthWord);
    // The three accepted words 0x0100, 0x0101 and 0x0103 carry the depth minus one in the low
    // byte, giving 1, 2 and 4 bits. Anything else becomes 0, which is refused further down.
    job.depth = job.depthWord == 256 ? 1 : job.depthWord == 257 ? 2 : job.depthWord == 259 ? 4 : 0;
    // strnlen stops at the end of the field, so a title that fills it without a terminator is
    // still read correctly.
    job.title.assign(raw.title, strnlen(raw.title, sizeof(raw.title)));
    layout_->hasJob = true;
    add(Record::Job, pos_, sizeof(raw));

    // In the checks below, at plus a number is the stream offset of the field at fault.
    const size_t at = pos_;
    if (CFSwapInt32BigToHost(raw.length) != sizeof(JOBCMDBUF))
        return fail(at + 4, "job header length %u, expected 120", CFSwapInt32BigToHost(raw.length));
    if (CFSwapInt16BigToHost(raw.fixed100) != 100)
        return fail(at + 8, "job header word at offset 8 is %u, expected 100", CFSwapInt16BigToHost(raw.fixed100));
    if (raw.tonerSave > 1)
        return fail(at + 12, "toner save byte %u, expected 0 or 1", raw.tonerSave);
    if (job.jobFlags & ~0x0208u)
        return fail(at + 16, "job flags 0x%04x have bits other than duplex (0x0200) and collate (0x0008)",
                    job.jobFlags);
    if (raw.colourJob > 1)
        return fail(at + 24, "colour byte %u, expected 0 or 1", raw.colourJob);
    if (job.depth == 0)
        return fail(at + 32, "depth word 0x%04x, expected 0x0100, 0x0101 or 0x0103", job.depthWord);
    if (CFSwapInt16BigToHost(raw.fixed2) != 2)
        return fail(at + 34, "job header word at offset 34 is %u, expected 2", CFSwapInt16BigToHost(raw.fixed2));
    if (!isAllZero(raw.reserved13, sizeof(raw.reserved13)) || raw.reserved18 ||
        !isAllZero(raw.reserved25, sizeof(raw.reserved25)) || !isAllZero(raw.reserved36, sizeof(raw.reserved36)))
        return fail(at, "job header has non-zero reserved bytes");
    pos_ += sizeof(raw);
    return true;
}

// Opens a new page, which is allowed only after the job header and once the previous page has all
// its bands. Later bands are checked against the values stored here.
bool Reader::readPage()
{
    const size_t at = pos_;
    if (!layout_->hasJob)
        return fail(at, "page header before the job header");
    if (pageOpen())
        return failOpenPage(at, "page header");
    if (!remains(sizeof(PAGECMDBUF)))
        return fail(at, "page header truncated: %zu of %zu bytes", size_ - pos_, sizeof(PAGECMDBUF));
    PAGECMDBUF raw;
    memcpy(&raw, data_ + at, sizeof(raw));
    PageInfo page;
    page.offset = at;
    page.paperCode = raw.paperSize;
    page.slotCode = raw.inputSlot;
    page.mediaCode = raw.mediaType;
    page.planeLineBits = CFSwapInt16BigToHost(raw.planeLineBits);
    page.lines = CFSwapInt16BigToHost(raw.pageLines);
    page.planeCount = raw.planeCount;
    page.sideCode = raw.sideCode;
    page.pageNumber = CFSwapInt16BigToHost(raw.pageNumber);
    page.bandCount = CFSwapInt16BigToHost(raw.bandCount);
    page.widthMicrometres = CFSwapInt32BigToHost(raw.pageWidth);
    page.heightMicrometres = CFSwapInt32BigToHost(raw.pageHeight);
    // The page goes in before the record so that the record gets this page's index, and before the
    // checks so that a bad header can be listed.
    layout_->pages.push_back(page);
    add(Record::Page, at, sizeof(raw));
    const size_t position = layout_->pages.size() - 1;

    if (CFSwapInt32BigToHost(raw.length) != sizeof(PAGECMDBUF))
        return fail(at + 4, "page header length %u, expected 64", CFSwapInt32BigToHost(raw.length));
    if (page.paperCode != 255 && !paperSizeName(static_cast<uint8_t>(page.paperCode)))
        return fail(at + 8, "paper size code %u is not in the paper table", page.paperCode);
    if (!inputSlotName(static_cast<uint8_t>(page.slotCode)))
        return fail(at + 9, "input slot code %u is not in the slot table", page.slotCode);
    if (!mediaTypeName(static_cast<uint8_t>(page.mediaCode)))
        return fail(at + 10, "media type code %u is not in the media table", page.mediaCode);
    if (page.planeLineBits == 0 || page.planeLineBits % 128)
        return fail(at + 12, "plane line width %u bits is not a positive multiple of 128", page.planeLineBits);
    if (page.lines == 0)
        return fail(at + 14, "page of 0 lines");
    for (int i = 0; i < 8; ++i) {
        if (CFSwapInt16BigToHost(raw.fixed100[i]) != 100)
            return fail(at + 16 + 2 * i, "page header word at offset %d is %u, expected 100", 16 + 2 * i,
                        CFSwapInt16BigToHost(raw.fixed100[i]));
    }
    if (page.planeCount != 1 && page.planeCount != 4)
        return fail(at + 32, "plane count %u, expected 1 or 4", page.planeCount);
    // The job's colour flag is compared with the first page only; later pages may have either
    // plane count.
    if (position == 0 && layout_->job.colour != (page.planeCount == 4))
        return fail(at + 32, "first page has %u planes but the job header says %s", page.planeCount,
                    layout_->job.colour ? "colour" : "gray");
    const bool duplexJob = layout_->job.duplex();
    // Bit 4 is set in codes 5, 13, 37 and 45 and clear in 1 and 33.
    const bool duplexCode = page.sideCode & 4;
    if (sideCodeMeaning(page.sideCode) == "unknown side code")
        return fail(at + 33, "side code %u is not one of 1, 5, 13, 33, 37, 45", page.sideCode);
    if (duplexCode && !duplexJob)
        return fail(at + 33, "duplex side code %u in a simplex job", page.sideCode);
    // A duplex front side that leaves alone at the end of the job carries side code 1 and
    // keeps its own page number, one past its position.
    const bool loneFront = duplexJob && page.sideCode == 1;
    // As unknown codes are already gone and 1 is the lone front, the code caught here is 33.
    if (duplexJob && !duplexCode && !loneFront)
        return fail(at + 33, "side code %u in a duplex job", page.sideCode);
    // The header holds 16 bits, so the position is cut to match: position 65536 expects 0. At
    // position 4 an ordinary page must say 4, while a lone front may say 4 or 5.
    if (page.pageNumber != (position & 0xffff) && !(loneFront && page.pageNumber == ((position + 1) & 0xffff)))
        return fail(at + 34, "page number %u at stream position %zu", page.pageNumber, position);
    if (page.bandCount == 0)
        return fail(at + 54, "page announces 0 bands");
    if (raw.reserved11 || raw.reserved52 ||
        !isAllZero(reinterpret_cast<const unsigned char*>(raw.reserved36), sizeof(raw.reserved36)))
        return fail(at, "page header has non-zero reserved bytes");
    pos_ += sizeof(raw);
    return true;
}

// Reads a band header and the payloads that follow it. The band joins its page only at the end, so
// while its checks run page.bands holds just the bands before it, and a fault leaves a band record
// with no stored band.
bool Reader::readBand()
{
    const size_t at = pos_;
    if (!pageOpen())
        return fail(at, layout_->pages.empty() ? "band header before any page header"
                                               : "band header beyond the band count of its page");
    PageInfo& page = layout_->pages.back();
    if (!remains(sizeof(BANDCMDBUF)))
        return fail(at, "band header truncated: %zu of %zu bytes", size_ - pos_, sizeof(BANDCMDBUF));
    BANDCMDBUF raw;
    memcpy(&raw, data_ + at, sizeof(raw));
    BandInfo band;
    band.offset = at;
    band.flags = CFSwapInt32BigToHost(raw.bandFlags);
    band.length[kPlaneK] = CFSwapInt32BigToHost(raw.kLength);
    band.length[kPlaneY] = CFSwapInt32BigToHost(raw.yLength);
    band.length[kPlaneM] = CFSwapInt32BigToHost(raw.mLength);
    band.length[kPlaneC] = CFSwapInt32BigToHost(raw.cLength);
    band.planeLineBits = CFSwapInt16BigToHost(raw.planeLineBits);
    band.lines = CFSwapInt16BigToHost(raw.bandLines);
    band.blankPage = raw.blankPage;
    const int index = static_cast<int>(page.bands.size());
    add(Record::Band, at, sizeof(raw), index);

    // Counts the page lines already covered by earlier bands, needed to check that the heights add
    // up.
    const unsigned linesBefore = [&] {
        unsigned n = 0;
        for (const BandInfo& b : page.bands)
            n += b.lines;
        return n;
    }();
    const bool last = static_cast<unsigned>(index) + 1 == page.bandCount;
    // On a page of one band, index 0 is also the last, so both flags are expected.
    const unsigned expectedFlags = (index == 0 ? kBandFirst : 0) | (last ? kBandLast : 0);
    if (band.flags != expectedFlags)
        return fail(at + 4, "band %d of %u has flags %u, expected %u", index, page.bandCount, band.flags,
                    expectedFlags);
    if (band.planeLineBits != page.planeLineBits)
        return fail(at + 24, "band line width %u bits, page says %u", band.planeLineBits, page.planeLineBits);
    if (band.lines == 0 || band.lines > 256)
        return fail(at + 26, "band of %u lines", band.lines);
    if (index == 0) {
        const unsigned h = band.lines;
        // Only a band with others after it must have a standard height; a last band, even a sole
        // one, may have anything from 1 to 256 lines.
        if (!last && h != 64 && h != 128 && h != 256)
            return fail(at + 26, "band height %u, expected 64, 128 or 256", h);
        // The division rounds up to count the partial band: 1000 lines in bands of 128 make (1000
        // + 127) / 128 = 8, the last holding 1000 - 896 = 104 lines.
        if (!last && (page.lines + h - 1) / h != page.bandCount)
            return fail(at + 26, "%u lines in bands of %u do not make the %u bands the page announces", page.lines, h,
                        page.bandCount);
    } else if (!last && band.lines != page.bands[0].lines) {
        return fail(at + 26, "band %d has %u lines, band 0 has %u", index, band.lines, page.bands[0].lines);
    }
    // The last band must land exactly on the page height, and any earlier one must leave at least
    // one line for those to come.
    if (last ? linesBefore + band.lines != page.lines : linesBefore + band.lines >= page.lines)
        return fail(at + 26, "bands of page %zu add up to %u lines by band %d, the page has %u", layout_->pages.size(),
                    linesBefore + band.lines, index, page.lines);
    if (band.blankPage > 1 || (band.blankPage && !last))
        return fail(at + 30, "blank page byte %u on band %d of %u", band.blankPage, index, page.bandCount);
    if (raw.reserved28 || raw.reserved31)
        return fail(at, "band header has non-zero reserved bytes");
    if (page.planeCount == 1) {
        for (int p = kPlaneY; p < kPlaneCount; ++p) {
            // The K length sits at offset 8 and the others follow every four bytes, so Y, plane 1,
            // is reported at offset 12.
            if (band.length[p])
                return fail(at + 8 + 4 * p, "gray page has a %s payload", planeLetter(p));
        }
    }
    // The cursor passes the header before the payloads are read, since they start right behind it
    // in the order K, Y, M, C.
    pos_ += sizeof(raw);

    const int planes = page.planeCount == 1 ? 1 : kPlaneCount;
    for (int p = 0; p < planes; ++p) {
        if (band.length[p] == 0) {
            // A missing plane is no fault yet. The remaining planes are still read, and run then
            // insists that the next command is a cancel.
            cutShort_ = true;
            continue;
        }
        // The skip comes before the length check because null commands ahead of the payload do not
        // count towards its length.
        skipNulls();
        if (!remains(band.length[p]))
            return fail(pos_, "%s payload of band %d truncated: %zu of %u bytes", planeLetter(p), index, size_ - pos_,
                        band.length[p]);
        band.payloadOffset[p] = pos_;
        add(Record::Payload, pos_, band.length[p], index, p);
        pos_ += band.length[p];
    }
    // Storing the band is also what moves the page towards completion, which pageOpen tests.
    page.bands.push_back(band);
    return true;
}

// Starts from an empty layout and reads until the data ends or a check fails. The state tests at
// the top of the loop come before the tag tests, so a known record in the wrong place is reported
// as misplaced.
bool Reader::run()
{
    *layout_ = StreamLayout();
    layout_->size = size_;
    while (true) {
        skipNulls();
        if (pos_ == size_)
            break;
        if (layout_->hasTrailer)
            return fail(pos_, "data after the job trailer");
        if (!remains(4))
            return fail(pos_, "truncated record: %zu bytes left", size_ - pos_);
        if (layout_->cancelled && !at(kJobTrailer, kJobTrailerSize))
            return fail(pos_, "only the job trailer may follow the cancel command");
        if (cutShort_ && !at(kCancelCommand, kCancelCommandSize))
            return fail(pos_, "a band left planes out but no cancel command follows");
        if (at("GDIJ", 4)) {
            if (!readJob())
                return false;
        } else if (at("GDIP", 4)) {
            if (!readPage())
                return false;
        } else if (at("GDIB", 4)) {
            if (!readBand())
                return false;
        } else if (at(kCancelCommand, kCancelCommandSize)) {
            if (layout_->cancelled)
                return fail(pos_, "second cancel command");
            layout_->cancelled = true;
            // The cancel accounts for the missing planes, so the trailer may now follow.
            cutShort_ = false;
            add(Record::Cancel, pos_, kCancelCommandSize);
            pos_ += kCancelCommandSize;
        } else if (at(kJobTrailer, kJobTrailerSize)) {
            // A cancelled job may stop in the middle of a page, so the band count matters only
            // without a cancel.
            if (pageOpen() && !layout_->cancelled)
                return failOpenPage(pos_, "job trailer");
            layout_->hasTrailer = true;
            add(Record::Trailer, pos_, kJobTrailerSize);
            pos_ += kJobTrailerSize;
        } else if (at("GDIC", 4)) {
            // The tag is familiar but no command above matched. The precision in the format limits
            // the print to bytes known to exist, as stream data has no terminator.
            return fail(pos_, remains(16) ? "unknown command \"%.16s\"" : "truncated command \"%.4s\"",
                        reinterpret_cast<const char*>(data_ + pos_));
        } else {
            return fail(pos_, "unknown record tag %02x %02x %02x %02x", data_[pos_], data_[pos_ + 1], data_[pos_ + 2],
                        data_[pos_ + 3]);
        }
    }
    if (!layout_->hasTrailer) {
        // An unfinished page is reported ahead of the missing trailer, because it tells more
        // exactly where the stream broke off.
        if (pageOpen())
            return failOpenPage(size_, "end of stream");
        return fail(size_, "stream ends without the job trailer JIDG");
    }
    return true;
}

} // namespace

// The layout keeps offsets rather than pointers, so callers need the same data again to reach the
// payloads. Anything the layout held before is cleared.
bool readStream(const unsigned char* data, size_t size, StreamLayout* layout, Fault* fault)
{
    Reader reader(data, size, layout, fault);
    return reader.run();
}

} // namespace inspect
