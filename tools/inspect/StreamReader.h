// Reads a printer stream into its records and checks its grammar: the order of the
// records, their fixed fields, and that every band agrees with its page. The payloads are
// located but not decoded (BandDecoder does that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inspect {

// Payload slots in stream order.
enum Plane { kPlaneK = 0, kPlaneY = 1, kPlaneM = 2, kPlaneC = 3, kPlaneCount = 4 };
const char* planeLetter(int plane); // "K", "Y", "M", "C"
const char* planeName(int plane);   // "black", "yellow", "magenta", "cyan"

struct JobInfo {
    size_t offset = 0;
    unsigned copies = 0;
    bool tonerSave = false;
    unsigned jobFlags = 0;  // 0x0200 duplex, 0x0008 collate
    uint32_t timeStamp = 0; // packed local time
    bool colour = false;
    unsigned depthWord = 0; // 256 + depth - 1
    unsigned depth = 0;     // 1, 2 or 4; 0 when the word is not one of those
    std::string title;      // up to 64 bytes, without trailing zeros
    bool duplex() const { return jobFlags & 0x0200; }
    bool collate() const { return jobFlags & 0x0008; }
};

struct BandInfo {
    size_t offset = 0;  // of the band header
    unsigned flags = 0; // 1 first, 2 last
    uint32_t length[kPlaneCount] = {};
    size_t payloadOffset[kPlaneCount] = {}; // valid where length is not 0
    unsigned planeLineBits = 0;
    unsigned lines = 0;
    unsigned blankPage = 0;
};

struct PageInfo {
    size_t offset = 0;
    unsigned paperCode = 0, slotCode = 0, mediaCode = 0;
    unsigned planeLineBits = 0;
    unsigned lines = 0;
    unsigned planeCount = 0;
    unsigned sideCode = 0;
    unsigned pageNumber = 0;
    unsigned bandCount = 0;
    uint32_t widthMicrometres = 0, heightMicrometres = 0;
    std::vector<BandInfo> bands;
    bool complete() const { return bands.size() == bandCount; }
    // Back sides (odd page of a duplex sheet, or the inserted blank back side).
    bool backSide() const { return sideCode & 8; }
};

struct Fault {
    size_t offset = 0;
    std::string what;
};

// One entry per record or payload, in stream order, for listings.
struct Record {
    enum Kind { Null, Job, Page, Band, Payload, Cancel, Trailer };
    Kind kind;
    size_t offset;
    size_t length;
    int page = -1; // index into StreamLayout::pages
    int band = -1;
    int plane = -1;
    unsigned repeat = 1; // consecutive null commands are folded into one entry
};

struct StreamLayout {
    bool hasJob = false;
    JobInfo job;
    std::vector<PageInfo> pages;
    bool cancelled = false; // a cancel command was found
    bool hasTrailer = false;
    size_t size = 0;
    std::vector<Record> records;
};

// Reads the whole stream. Answers false at the first fault, with fault filled in and layout
// holding everything read before it; never reads outside [data, data + size).
bool readStream(const unsigned char* data, size_t size, StreamLayout* layout, Fault* fault);

// Fields of the packed time stamp.
struct StampFields {
    unsigned year, month, day, hour, minute, second; // month 1-12
};
StampFields unpackTimeStamp(uint32_t stamp);

// Meaning of a page header's side code, such as "duplex back side".
std::string sideCodeMeaning(unsigned sideCode);

} // namespace inspect
