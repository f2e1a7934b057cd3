// The printer stream of fixed pages must not change by a single byte when the filter is made
// faster. The pages stand in for the whole-pipeline benchmark pages at a smaller size (mostly
// blank, dense text, colour bars and ramps, a photograph-like field), each in CMYK and gray at
// every quality, plus multi-page jobs that exercise duplex order, turned back sides, a held
// front side and a blank back side. Each stream is reduced to a SHA-256 digest with the job
// header's time stamp masked. Until the colour stage learnt the printer's tone response the
// digests came from the filter as it was before its speed-ups (single-threaded band emission,
// no colour shortcuts); since then they come from the filter of the last intended change of
// the output.
//
// After an intended change of the output (a new built-in profile, screen or colour conversion,
// which the colour and tone tests prove) the digests are made again with
// bench/pipeline/remake-digests.sh; by hand:
// MOSAIC_FILTER=<that build's mosaicPrint> MOSAIC_PRINT_DIGESTS=1 ./stream_byte_identity_test
#include "tests/support/RasterFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using mosaictest::Page;
using mosaictest::pageHeader;

namespace {

const std::string kBinary = MOSAIC_FILTER_BIN;
const std::string kPPDEnv = std::string("PPD=") + MOSAIC_TEST_DATA + "/minimal.ppd";

// A4 at 100 dpi: several bands at every band height, the last one short.
constexpr unsigned kWidth = 827;
constexpr unsigned kHeight = 1169;

// ---- SHA-256 (FIPS 180-4), enough for digests of test streams ----
std::string sha256(const std::string& data)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg = data;
    const uint64_t bits = (uint64_t)data.size() * 8;
    msg.push_back((char)0x80);
    while (msg.size() % 64 != 56)
        msg.push_back(0);
    for (int i = 7; i >= 0; --i)
        msg.push_back((char)(bits >> (i * 8)));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < msg.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const unsigned char* p = (const unsigned char*)msg.data() + block + i * 4;
            w[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    char hex[65];
    for (int i = 0; i < 8; ++i)
        snprintf(hex + i * 8, 9, "%08x", h[i]);
    return hex;
}

TEST(ByteIdentity, Sha256KnownAnswers)
{
    EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// ---- the pages ----
uint32_t hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352d;
    x ^= x >> 15;
    x *= 0x846ca68b;
    x ^= x >> 16;
    return x;
}

unsigned char clamp(int v)
{
    return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
}

enum Kind { kBlank, kText, kTestPage, kPhoto };
const char* const kKindNames[] = {"blank", "text", "testpage", "photo"};

// CMYK values of one pixel of each kind.
void pixel(Kind kind, unsigned x, unsigned y, unsigned char* cmyk)
{
    cmyk[0] = cmyk[1] = cmyk[2] = cmyk[3] = 0;
    switch (kind) {
    case kBlank: // a short title line on an empty sheet
        if (y >= 40 && y < 52 && x >= 60 && x < 320 && hash(x / 2 * 131 + y / 2) % 3 == 0)
            cmyk[3] = 255;
        break;
    case kText: { // lines of glyph-like cells, black, with margins
        if (x < 50 || x >= kWidth - 50 || y < 60 || y >= kHeight - 60)
            break;
        const unsigned row = (y - 60) / 14, inRow = (y - 60) % 14;
        const unsigned col = (x - 50) / 7, inCol = (x - 50) % 7;
        const uint32_t glyph = hash(row * 977 + col);
        if (inRow < 10 && inCol < 6 && glyph % 9 != 0 && (hash(glyph + inRow * 6 + inCol) & 3) != 0)
            cmyk[3] = 255;
        break;
    }
    case kTestPage: { // ramps of every ink and pair of inks, a frame, a rainbow disc
        if (x < 40 || x >= kWidth - 40 || y < 40 || y >= kHeight - 40) {
            if ((x >= 36 && x < 40) || (y >= 36 && y < 40))
                cmyk[3] = 255;
            break;
        }
        const unsigned strip = (y - 40) / 80;
        const unsigned ramp = (x - 40) * 255 / (kWidth - 80);
        static const unsigned char inks[7][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                                 {0, 1, 1, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}};
        if (strip < 7) {
            for (int c = 0; c < 4; ++c)
                cmyk[c] = inks[strip][c] ? (unsigned char)ramp : 0;
        } else {
            const int dx = (int)x - (int)kWidth / 2, dy = (int)y - 880;
            if (dx * dx + dy * dy < 200 * 200) {
                cmyk[0] = clamp(128 + dx / 2);
                cmyk[1] = clamp(128 + dy / 2);
                cmyk[2] = clamp(255 - (dx * dx + dy * dy) / 160);
            }
        }
        break;
    }
    case kPhoto: { // smooth fields with grain, every pixel inked
        const int n = (int)(hash(y * kWidth + x) % 25) - 12;
        cmyk[0] = clamp((int)(x * 200 / kWidth) + (int)(y % 300) / 6 + n);
        cmyk[1] = clamp(60 + (int)((x + 2 * y) % 512) / 3 + n);
        cmyk[2] = clamp(220 - (int)(y * 180 / kHeight) + n);
        cmyk[3] = clamp((int)((x / 3 + y / 5) % 160) - 60 + n);
        break;
    }
    }
}

Page makePage(Kind kind, unsigned channels, const char* mediaType = "")
{
    return {pageHeader(kWidth, kHeight, channels, "A4", mediaType), [=](unsigned y, unsigned char* line) {
                unsigned char cmyk[4];
                for (unsigned x = 0; x < kWidth; ++x) {
                    pixel(kind, x, y, cmyk);
                    if (channels == 4)
                        memcpy(line + x * 4, cmyk, 4);
                    else // gray: the darkest ink, so a ramp stays a ramp
                        line[x] = std::max(std::max(cmyk[0], cmyk[1]), std::max(cmyk[2], cmyk[3]));
                }
            }};
}

struct Job {
    std::string name;
    std::vector<Page> pages;
    std::string options;
    double truncateAt = 0; // cut the raster file to this fraction of its size
};

std::vector<Job> jobs()
{
    std::vector<Job> all;
    for (int kind = kBlank; kind <= kPhoto; ++kind)
        for (unsigned channels : {4u, 1u})
            for (const char* quality : {"Fast", "Standard", "Fine"})
                all.push_back({std::string(kKindNames[kind]) + (channels == 4 ? "-cmyk-" : "-gray-") + quality,
                               {makePage((Kind)kind, channels)},
                               std::string("Gradiation=") + quality});
    // Back sides turned and sent first, front sides held, a blank back side at the end.
    all.push_back(
        {"duplex-notumble-letterhead-cmyk-Standard",
         {makePage(kPhoto, 4, "Letterhead"), makePage(kText, 4, "Letterhead"), makePage(kTestPage, 4, "Letterhead")},
         "Duplex=DuplexNoTumble Gradiation=Standard"});
    all.push_back({"duplex-tumble-gray-Fine",
                   {makePage(kText, 1), makePage(kPhoto, 1), makePage(kBlank, 1)},
                   "Duplex=DuplexTumble Gradiation=Fine"});
    all.push_back({"two-pages-cmyk-Fast", {makePage(kTestPage, 4), makePage(kBlank, 4)}, "Gradiation=Fast"});
    // Input that ends inside a page: the bands completed before the cut still go out, then
    // the cancel command.
    all.push_back({"truncated-cmyk-Standard", {makePage(kPhoto, 4)}, "Gradiation=Standard", 0.6});
    all.push_back({"truncated-gray-Fine", {makePage(kTestPage, 1)}, "Gradiation=Fine", 0.45});
    return all;
}

// The stream with the job header's time stamp (offset 20 of the first "GDIJ" record) zeroed.
std::string masked(std::string stream)
{
    const size_t job = stream.find("GDIJ");
    if (job != std::string::npos && job + 24 <= stream.size())
        memset(&stream[job + 20], 0, 4);
    return stream;
}

struct Reference {
    const char* name;
    const char* digest;
};

// Made by the filter before it was sped up (see the top of this file).
const Reference kReferences[] = {
#include "ByteIdentityDigests.inc"
};

// Colour pages depend on the built-in printer profile; the table's first entry is the digest
// of the profile its colour digests were made with.
TEST(ByteIdentity, StreamsMatchTheReferenceDigests)
{
    const bool print = getenv("MOSAIC_PRINT_DIGESTS") != nullptr;
    // Digests for new cases are made with the filter as it was: MOSAIC_FILTER=<old binary>.
    const char* other = getenv("MOSAIC_FILTER");
    const std::string binary = other && *other ? other : kBinary;
    const std::string profile =
        sha256(mosaictest::readFile(std::string(MOSAIC_SOURCE_DIR) + "/resources/Printer_Profile.icc"));
    const std::vector<Job> all = jobs();
    const size_t references = sizeof kReferences / sizeof kReferences[0];
    bool profileChanged = false;
    if (print) {
        printf("    {\"printer-profile\", \"%s\"},\n", profile.c_str());
    } else {
        ASSERT_EQ(all.size() + 1, references);
        ASSERT_STREQ(kReferences[0].name, "printer-profile");
        profileChanged = profile != kReferences[0].digest;
        if (profileChanged)
            ADD_FAILURE() << "the built-in printer profile changed since the digests were made; the colour "
                             "jobs cannot be compared: run bench/pipeline/remake-digests.sh";
    }
    mosaictest::TempDir dir;
    for (size_t i = 0; i < all.size(); ++i) {
        const Job& job = all[i];
        SCOPED_TRACE(job.name);
        const bool colour = job.pages[0].header.cupsBitsPerPixel == 32;
        if (profileChanged && colour)
            continue;
        const std::string path = dir.file(job.name + ".ras");
        mosaictest::writeRaster(path, job.pages);
        if (job.truncateAt > 0) {
            const long size = (long)mosaictest::readFile(path).size();
            mosaictest::writeRaster(path, job.pages, (long)(size * job.truncateAt));
        }
        mosaictest::FilterRun run =
            mosaictest::runFilter(binary, {"7", "user", "Byte identity", "1", job.options, path}, {kPPDEnv});
        EXPECT_EQ(run.status, job.truncateAt > 0 ? 1 : 0) << run.err;
        // A whole job: it ends with the trailer and the closing null commands.
        ASSERT_GT(run.out.size(), 4u + 32 * 16);
        EXPECT_EQ(run.out.substr(run.out.size() - 4 - 32 * 16, 4), "JIDG");
        const std::string digest = sha256(masked(run.out));
        if (print) {
            printf("    {\"%s\", \"%s\"},\n", job.name.c_str(), digest.c_str());
            continue;
        }
        EXPECT_STREQ(kReferences[i + 1].name, job.name.c_str());
        EXPECT_EQ(digest, kReferences[i + 1].digest) << "stream of " << run.out.size() << " bytes changed";
    }
}

} // namespace
