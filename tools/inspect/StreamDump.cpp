/*
 * Prints a stream layout in two forms, one line per record for people and one object for scripts.
 * The text form walks layout.records in stream order and looks up the page or band each record
 * points to, while the JSON form nests bands and payloads under their pages and then lists the raw
 * records again. Both work on a layout that stopped at a fault, so they must cope with a missing
 * job, a page with too few bands and a band record whose band was not stored. The data pointer
 * must be the buffer the layout was read from, because payload headers are decoded from it by
 * offset.
 */
#include "tools/inspect/StreamDump.h"

#include "records/PrinterRecords.h"
#include "tools/inspect/BandDecoder.h"

#include <string>

namespace inspect {

namespace {

// The number is kept next to the name so that an unlisted code can still be identified, as in
// "unknown (77)". A null name selects the fallback text.
std::string codeName(const char* name, unsigned code, const char* unknown)
{
    return (name ? name : unknown) + std::string(" (") + std::to_string(code) + ")";
}

std::string paperText(unsigned code)
{
    // Code 255 gets its own wording because the stream reader accepts it without a paper table
    // entry.
    return codeName(paperSizeName(static_cast<uint8_t>(code)), code, code == 255 ? "custom or other" : "unknown");
}

std::string slotText(unsigned code)
{
    return codeName(inputSlotName(static_cast<uint8_t>(code)), code, "unknown");
}

std::string mediaText(unsigned code)
{
    return codeName(mediaTypeName(static_cast<uint8_t>(code)), code, "unknown");
}

std::string stampText(uint32_t stamp)
{
    const StampFields f = unpackTimeStamp(stamp);
    char text[40];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", f.year, f.month, f.day, f.hour, f.minute, f.second);
    return text;
}

// A band that is both first and last, as on a page of one band, gives "first+last"; with neither
// bit set the text is "middle". Other bits are not shown here, which is why the caller prints the
// number too.
std::string bandFlagsText(unsigned flags)
{
    std::string text;
    if (flags & kBandFirst)
        text = "first";
    if (flags & kBandLast)
        text += text.empty() ? "last" : "+last";
    return text.empty() ? "middle" : text;
}

// JSON string body: quotes, backslashes and control bytes escaped; other bytes above 0x7f
// are taken as Latin-1, the encoding a PPD title most likely has.
std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        // These two characters would end the string or start an escape, so they get a backslash in
        // front.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// These words are the "kind" values in the JSON records, so scripts that read the listing depend
// on their spelling.
const char* kindName(Record::Kind kind)
{
    switch (kind) {
    case Record::Null:
        return "null";
    case Record::Job:
        return "job";
    case Record::Page:
        return "page";
    case Record::Band:
        return "band";
    case Record::Payload:
        return "payload";
    case Record::Cancel:
        return "cancel";
    case Record::Trailer:
        return "trailer";
    }
    return "?";
}

// Prints one record, starting with its stream offset in hexadecimal. Job, page and band details
// come from the layout, found through the indices in the record; only a payload is read from data.
void textRecord(FILE* out, const unsigned char* data, const StreamLayout& layout, const Record& r)
{
    fprintf(out, "%08zx  ", r.offset);
    switch (r.kind) {
    case Record::Null:
        fprintf(out, "null command x%u (%zu bytes)\n", r.repeat, r.length);
        break;
    case Record::Job: {
        const JobInfo& j = layout.job;
        fprintf(out,
                "job header: copies %u, toner save %s, flags 0x%04x (%s, %s), time %s, %s job, depth %u bits, "
                "title \"%s\"\n",
                j.copies, j.tonerSave ? "on" : "off", j.jobFlags, j.duplex() ? "duplex" : "simplex",
                j.collate() ? "collated" : "uncollated", stampText(j.timeStamp).c_str(), j.colour ? "colour" : "gray",
                j.depth, j.title.c_str());
        break;
    }
    case Record::Page: {
        // The page index is valid even for a faulty header, since the reader stores the page
        // before it adds the record and checks the fields. Pages are shown counting from 1, bands
        // from 0.
        const PageInfo& p = layout.pages[r.page];
        fprintf(out,
                "page header #%d: paper %s, slot %s, media %s, %u x %u (bits x lines), %u plane%s, side %u (%s), "
                "page number %u, %u bands, %u x %u um\n",
                r.page + 1, paperText(p.paperCode).c_str(), slotText(p.slotCode).c_str(),
                mediaText(p.mediaCode).c_str(), p.planeLineBits, p.lines, p.planeCount, p.planeCount == 1 ? "" : "s",
                p.sideCode, sideCodeMeaning(p.sideCode).c_str(), p.pageNumber, p.bandCount, p.widthMicrometres,
                p.heightMicrometres);
        break;
    }
    case Record::Band: {
        const PageInfo& p = layout.pages[r.page];
        // The band may not be stored yet when the listing stops at a fault inside it.
        if (static_cast<size_t>(r.band) >= p.bands.size()) {
            fprintf(out, "  band %d of %u (incomplete)\n", r.band, p.bandCount);
            break;
        }
        const BandInfo& b = p.bands[r.band];
        fprintf(out, "  band %d of %u: flags %u (%s), %u lines, K %u Y %u M %u C %u bytes%s\n", r.band, p.bandCount,
                b.flags, bandFlagsText(b.flags).c_str(), b.lines, b.length[kPlaneK], b.length[kPlaneY],
                b.length[kPlaneM], b.length[kPlaneC], b.blankPage ? ", blank page" : "");
        break;
    }
    case Record::Payload: {
        Bih bih;
        fprintf(out, "    %s payload, %zu bytes", planeLetter(r.plane), r.length);
        // A JBIG header takes 20 bytes, and the rule tested here is that the coded data after it
        // fills whole blocks of 32. A payload of 148 bytes keeps it (128 % 32 = 0), one of 150
        // bytes breaks it (remainder 2).
        if (readBih(data + r.offset, r.length, &bih))
            fprintf(out, ": JBIG %u x %u, L0 %u, order 0x%02x, options 0x%02x, padding rule %s\n", bih.xd, bih.yd,
                    bih.l0, bih.order, bih.options, (r.length - 20) % 32 ? "broken" : "kept");
        else
            fprintf(out, ": shorter than a JBIG header\n");
        break;
    }
    case Record::Cancel:
        fprintf(out, "cancel command\n");
        break;
    case Record::Trailer:
        fprintf(out, "job trailer JIDG\n");
        break;
    }
}

// Writes the value of a "bih" key, either an object or a bare null when the header cannot be read,
// so the surrounding JSON stays well formed in both cases.
void jsonBih(FILE* out, const unsigned char* payload, size_t length)
{
    Bih b;
    if (!readBih(payload, length, &b)) {
        fprintf(out, "null");
        return;
    }
    fprintf(out,
            "{\"dl\": %u, \"d\": %u, \"planes\": %u, \"xd\": %u, \"yd\": %u, \"l0\": %u, \"mx\": %u, \"my\": %u, "
            "\"order\": %u, \"options\": %u}",
            b.dl, b.d, b.p, b.xd, b.yd, b.l0, b.mx, b.my, b.order, b.options);
}

} // namespace

void dumpText(FILE* out, const unsigned char* data, const StreamLayout& layout, const Fault* fault)
{
    // Records go out in the order they were read, so the fault line that follows stands after the
    // last thing recognised.
    for (const Record& r : layout.records)
        textRecord(out, data, layout, r);
    if (fault)
        fprintf(out, "%08zx  FAULT: %s\n", fault->offset, fault->what.c_str());
    else
        fprintf(out, "%08zx  end: %zu page%s%s\n", layout.size, layout.pages.size(),
                layout.pages.size() == 1 ? "" : "s", layout.cancelled ? ", job cancelled" : "");
}

// Writes the document piece by piece with no tree in memory. Fixed keys carry their own trailing
// comma, while array elements put a comma before each element but the first, so the number of
// elements need not be known ahead.
void dumpJson(FILE* out, const unsigned char* data, const StreamLayout& layout, const Fault* fault)
{
    // Validity is judged by the fault pointer alone; a cancelled job that was read to its end
    // counts as valid.
    fprintf(out, "{\n  \"size\": %zu,\n  \"valid\": %s,\n", layout.size, fault ? "false" : "true");
    if (fault)
        fprintf(out, "  \"fault\": {\"offset\": %zu, \"what\": %s},\n", fault->offset, jsonString(fault->what).c_str());
    else
        fprintf(out, "  \"fault\": null,\n");
    if (layout.hasJob) {
        const JobInfo& j = layout.job;
        fprintf(out,
                "  \"job\": {\"offset\": %zu, \"copies\": %u, \"tonerSave\": %s, \"flags\": %u, \"duplex\": %s, "
                "\"collate\": %s, \"timeStamp\": %s, \"colour\": %s, \"depth\": %u, \"title\": %s},\n",
                j.offset, j.copies, j.tonerSave ? "true" : "false", j.jobFlags, j.duplex() ? "true" : "false",
                j.collate() ? "true" : "false", jsonString(stampText(j.timeStamp)).c_str(), j.colour ? "true" : "false",
                j.depth, jsonString(j.title).c_str());
    } else {
        fprintf(out, "  \"job\": null,\n");
    }
    fprintf(out, "  \"pages\": [");
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        const PageInfo& p = layout.pages[i];
        // A name lookup may give null, so the result is tested before use. jsonString adds the
        // quotes itself, which lets the missing case print as an unquoted null.
        const char* paper = paperSizeName(static_cast<uint8_t>(p.paperCode));
        const char* slot = inputSlotName(static_cast<uint8_t>(p.slotCode));
        const char* media = mediaTypeName(static_cast<uint8_t>(p.mediaCode));
        // The c_str() pointers refer to temporary strings, which live until the end of this whole
        // call. Moving one into a pointer variable beforehand would leave it dangling.
        fprintf(out,
                "%s\n    {\"offset\": %zu, \"paperCode\": %u, \"paper\": %s, \"slotCode\": %u, \"slot\": %s, "
                "\"mediaCode\": %u, \"media\": %s, \"planeLineBits\": %u, \"lines\": %u, \"planes\": %u, "
                "\"sideCode\": %u, \"side\": %s, \"pageNumber\": %u, \"bandCount\": %u, \"widthMicrometres\": %u, "
                "\"heightMicrometres\": %u, \"complete\": %s,\n     \"bands\": [",
                i ? "," : "", p.offset, p.paperCode, paper ? jsonString(paper).c_str() : "null", p.slotCode,
                slot ? jsonString(slot).c_str() : "null", p.mediaCode, media ? jsonString(media).c_str() : "null",
                p.planeLineBits, p.lines, p.planeCount, p.sideCode, jsonString(sideCodeMeaning(p.sideCode)).c_str(),
                p.pageNumber, p.bandCount, p.widthMicrometres, p.heightMicrometres, p.complete() ? "true" : "false");
        for (size_t b = 0; b < p.bands.size(); ++b) {
            const BandInfo& band = p.bands[b];
            fprintf(out,
                    "%s\n      {\"offset\": %zu, \"flags\": %u, \"first\": %s, \"last\": %s, \"lines\": %u, "
                    "\"blankPage\": %s, \"payloads\": [",
                    b ? "," : "", band.offset, band.flags, band.flags & kBandFirst ? "true" : "false",
                    band.flags & kBandLast ? "true" : "false", band.lines, band.blankPage ? "true" : "false");
            // The loop index cannot decide on the comma, because planes of length 0 are skipped
            // and the first one written may be any of them.
            bool firstPayload = true;
            for (int pl = 0; pl < kPlaneCount; ++pl) {
                if (!band.length[pl])
                    continue;
                fprintf(out,
                        "%s{\"plane\": \"%s\", \"offset\": %zu, \"length\": %u, \"bih\": ", firstPayload ? "" : ", ",
                        planeLetter(pl), band.payloadOffset[pl], band.length[pl]);
                jsonBih(out, data + band.payloadOffset[pl], band.length[pl]);
                fprintf(out, "}");
                firstPayload = false;
            }
            fprintf(out, "]}");
        }
        fprintf(out, "]}");
    }
    // The closing bracket goes on its own line only after a filled array; an empty one stays "[]".
    fprintf(out, "%s],\n  \"cancelled\": %s,\n  \"trailer\": %s,\n  \"records\": [", layout.pages.empty() ? "" : "\n  ",
            layout.cancelled ? "true" : "false", layout.hasTrailer ? "true" : "false");
    for (size_t i = 0; i < layout.records.size(); ++i) {
        const Record& r = layout.records[i];
        fprintf(out, "%s\n    {\"kind\": \"%s\", \"offset\": %zu, \"length\": %zu", i ? "," : "", kindName(r.kind),
                r.offset, r.length);
        // Neighbouring null commands share one record, so the count tells how many it stands for.
        if (r.kind == Record::Null)
            fprintf(out, ", \"count\": %u", r.repeat);
        // The reader stamps each record with the latest page, even those that belong to the job or
        // stand between pages. Those kinds are filtered out here so that a trailer does not seem
        // to be part of the last page.
        if (r.page >= 0 && r.kind != Record::Null && r.kind != Record::Cancel && r.kind != Record::Trailer)
            fprintf(out, ", \"page\": %d", r.page + 1);
        if (r.band >= 0)
            fprintf(out, ", \"band\": %d", r.band);
        if (r.plane >= 0)
            fprintf(out, ", \"plane\": \"%s\"", planeLetter(r.plane));
        fprintf(out, "}");
    }
    fprintf(out, "%s]\n}\n", layout.records.empty() ? "" : "\n  ");
}

} // namespace inspect
