// The pieces of the encoder's per-line work: probability tables, line conversion, the
// two-line template with its left-out groups, and the QM coder's carry and shortcut.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "jbig/internal/Coder.h"
#include "jbig/internal/Encoder.h"
#include "jbig/internal/Template.h"
#include "tests/jbig/ReferenceCoder.h"

namespace {

struct Row {
    unsigned st, lsz, nlps, nmps, swtch;
};

std::vector<Row> readTable()
{
    std::ifstream file(std::string(MOSAIC_TEST_DATA) + "/jbig/t82-probability-table.tsv");
    std::vector<Row> rows;
    std::string line;
    std::getline(file, line); // column names
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        Row row;
        std::string lsz;
        fields >> row.st >> lsz >> row.nlps >> row.nmps >> row.swtch;
        row.lsz = static_cast<unsigned>(std::stoul(lsz, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

TEST(ProbabilityTables, AgreeWithT82Table24)
{
    const std::vector<Row> rows = readTable();
    ASSERT_EQ(rows.size(), 113u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.st);
        for (unsigned s : {row.st, row.st | 0x80}) {
            EXPECT_EQ(kJbigLsz[s], row.lsz);
            EXPECT_EQ(kJbigNmps[s], row.nmps * 0x0101);
            EXPECT_EQ(kJbigNlps[s], row.nlps * 0x0101 + (row.swtch ? 0x8080 : 0));
        }
    }
    for (unsigned s = 113; s < 128; ++s)
        EXPECT_EQ(kJbigLsz[s] | kJbigNmps[s] | kJbigNlps[s], 0) << s;
}

TEST(ProbabilityTables, SwitchRowsAndKnownRows)
{
    for (unsigned st = 0; st <= 112; ++st) {
        const bool swtch = st == 0 || st == 14 || st == 36 || st == 64 || st == 80 || st == 88 || st == 95 ||
                           st == 105 || st == 110 || st == 112;
        EXPECT_EQ((kJbigNlps[st] & 0x8080) == 0x8080, swtch) << st;
    }
    EXPECT_EQ(kJbigLsz[0], 0x5A1D);
    EXPECT_EQ(kJbigLsz[13 | 0x80], 0x0001);
    EXPECT_EQ(kJbigNlps[13], 12 * 0x0101);
    EXPECT_EQ(kJbigNmps[13], 13 * 0x0101);
    EXPECT_EQ(kJbigLsz[35], 0x002C);
    EXPECT_EQ(kJbigNmps[35], 9 * 0x0101);
    EXPECT_EQ(kJbigLsz[112], 0x59EB);
    EXPECT_EQ(kJbigNlps[112], 112 * 0x0101 + 0x8080);
}

// An encoder whose output goes into a plain array, for driving the per-line operations.
struct Harness {
    std::vector<uint8_t> output = std::vector<uint8_t>(1 << 16);
    JbigEncoder* encoder = nullptr;

    static void grant(void* context, uint8_t** pointer, uint32_t* size)
    {
        auto* self = static_cast<Harness*>(context);
        *pointer = self->output.data();
        *size = static_cast<uint32_t>(self->output.size());
    }
    Harness(uint32_t width, uint32_t options)
    {
        encoder = jbigEncoderCreate(width, options, grant, this);
        const JbigImageSize size = {width, 1};
        jbigImageBegin(encoder, &size, 256);
    }
    ~Harness() { jbigEncoderDestroy(encoder); }
    // Bytes emitted since the BIH.
    std::vector<uint8_t> emitted() const
    {
        return std::vector<uint8_t>(output.begin() + 20, output.begin() + (encoder->outputPointer - output.data()));
    }
};

TEST(ScanConvert, ChecksumAndInternalForm)
{
    Harness h(48, 1);
    const uint8_t line[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    h.encoder->inputLine = line;
    h.encoder->currentLine[1] = ~0ull;
    EXPECT_EQ(jbigConvertLine(h.encoder), 0x06080304u);
    EXPECT_EQ(h.encoder->currentLine[0], 0x0102030405060000ull);
    EXPECT_EQ(h.encoder->currentLine[1], 0u);

    Harness wide(136, 1);
    uint8_t bytes[17];
    for (unsigned i = 0; i < 17; ++i)
        bytes[i] = static_cast<uint8_t>(0x10 + i);
    wide.encoder->inputLine = bytes;
    const uint32_t sum = 0x10111213u + 0x14151617u + 0x18191A1Bu + 0x1C1D1E1Fu + 0x20000000u;
    EXPECT_EQ(jbigConvertLine(wide.encoder), sum);
    EXPECT_EQ(wide.encoder->currentLine[0], 0x1011121314151617ull);
    EXPECT_EQ(wide.encoder->currentLine[1], 0x18191A1B1C1D1E1Full);
    EXPECT_EQ(wide.encoder->currentLine[2], 0x2000000000000000ull);
    EXPECT_EQ(wide.encoder->currentLine[3], 0u);
}

bool pixel(const std::vector<uint8_t>& line, int32_t x, uint32_t width)
{
    if (x < 0 || static_cast<uint32_t>(x) >= width)
        return false;
    return line[x / 8] & (0x80 >> (x % 8));
}

// The context word of pixel x from the template's definition.
uint16_t definedWord(const std::vector<uint8_t>& above, const std::vector<uint8_t>& here, int32_t x, uint32_t width)
{
    uint16_t word = 0;
    for (int32_t dx = -3; dx <= 2; ++dx)
        word = static_cast<uint16_t>(word << 1 | pixel(above, x + dx, width));
    for (int32_t dx = -4; dx <= 0; ++dx)
        word = static_cast<uint16_t>(word << 1 | pixel(here, x + dx, width));
    return word;
}

std::vector<uint8_t> randomLine(uint32_t width, double density, std::mt19937& random)
{
    std::vector<uint8_t> line((width + 7) / 8, 0);
    std::bernoulli_distribution bit(density);
    for (uint32_t x = 0; x < width; ++x)
        if (bit(random))
            line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return line;
}

// Makes `above` the encoder's previous line and `here` its current one, in internal form.
void loadLines(JbigEncoder* e, const std::vector<uint8_t>& above, const std::vector<uint8_t>& here)
{
    e->inputLine = above.data();
    jbigConvertLine(e);
    std::swap(e->previousLine, e->currentLine);
    e->inputLine = here.data();
    jbigConvertLine(e);
}

// Runs the reference's word generation on two lines and checks every word and group flag
// against the definition.
void checkGeneration(const std::vector<uint8_t>& above, const std::vector<uint8_t>& here, uint32_t width,
                     uint32_t options)
{
    Harness h(width, options);
    JbigEncoder* e = h.encoder;
    loadLines(e, above, here);
    JbigReferenceLine line;
    jbigTemplateWords(e, &line);

    const uint16_t* words = line.words.data() + (options == 0 ? 1 : 0);
    size_t slot = 0;
    for (uint32_t x = 0; x < width && x < 5; ++x)
        EXPECT_EQ(words[slot++], definedWord(above, here, x, width)) << x;
    uint32_t group = 0;
    for (uint32_t x0 = 5; x0 < width; x0 += 32, ++group) {
        const uint32_t n = std::min(32u, width - x0);
        uint16_t any = 0;
        for (uint32_t i = 0; i < n; ++i)
            any |= definedWord(above, here, x0 + i, width);
        const bool leftOut = n == 32 && any == 0;
        const uint32_t flag = static_cast<uint32_t>(line.groupFlags[group / 2] >> (group % 2 ? 0 : 32));
        ASSERT_EQ(flag, leftOut ? 0u : 1u) << "group " << group << " width " << width;
        if (leftOut)
            continue;
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(words[slot++], definedWord(above, here, x0 + i, width))
                << "pixel " << x0 + i << " width " << width;
    }
}

TEST(TwoLineTemplate, WordsAndGroupFlagsMatchTheDefinition)
{
    std::mt19937 random(77);
    for (uint32_t width : {1u, 2u, 5u, 6u, 36u, 37u, 38u, 40u, 63u, 64u, 65u, 69u, 100u, 128u, 133u, 1000u, 4960u}) {
        for (double density : {0.0, 0.002, 0.02, 0.3, 0.9}) {
            SCOPED_TRACE(width);
            checkGeneration(randomLine(width, density, random), randomLine(width, density, random), width, width % 2);
        }
    }
}

TEST(TwoLineTemplate, LeftOutGroupsAndEdgeCases)
{
    { // Width 37, all 0: only the first five words are stored.
        Harness h(37, 1);
        JbigReferenceLine line;
        jbigTemplateWords(h.encoder, &line);
        EXPECT_EQ(line.groupFlags[0] >> 32, 0u);
    }
    { // Width 40: the last group has 3 pixels and is stored although its words are 0.
        Harness h(40, 1);
        JbigReferenceLine line;
        jbigTemplateWords(h.encoder, &line);
        EXPECT_EQ(line.groupFlags[0], 0x0000000000000001ull);
    }
    // A 1 above the group, within the template's reach, keeps a blank group stored.
    for (uint32_t x : {2u, 3u, 38u, 39u}) {
        std::vector<uint8_t> above(12, 0), here(12, 0);
        above[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        checkGeneration(above, here, 96, 1);
    }
    for (uint32_t x : {1u, 4u, 36u}) {
        std::vector<uint8_t> above(12, 0), here(12, 0);
        here[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        checkGeneration(above, here, 96, 0);
    }
}

// Sets the coder registers and context 0's state, codes one line of `width` pixels below an
// all-0 line (no typical prediction) with jbigCodeLine and answers the bytes emitted.
struct CoderRun {
    std::vector<uint8_t> bytes;
    uint32_t SC;
    uint8_t BUFFER;
};

// The coder registers and context 0's state put in place.
void setCoder(JbigEncoder* e, uint32_t A, uint32_t C, int32_t CT, uint32_t SC, uint8_t BUFFER, uint16_t state0)
{
    e->A = A;
    e->C = C;
    e->CT = CT;
    e->SC = SC;
    e->BUFFER = BUFFER;
    jbigSetContextState(e, 0, state0);
}

CoderRun runCoder(uint32_t A, uint32_t C, int32_t CT, uint32_t SC, uint8_t BUFFER, uint16_t state0,
                  const std::vector<uint8_t>& here, uint32_t width)
{
    Harness h(width, 1);
    JbigEncoder* e = h.encoder;
    setCoder(e, A, C, CT, SC, BUFFER, state0);
    loadLines(e, std::vector<uint8_t>(here.size(), 0), here);
    jbigCodeLine(e);
    // Bytes the coder holds in C, and zero bytes still held back, count as emitted here.
    jbigReleaseHeldBytes(e);
    std::vector<uint8_t> bytes = h.emitted();
    bytes.insert(bytes.end(), e->pendingZeros, 0x00);
    return {bytes, e->SC, e->BUFFER};
}

// What a coder leaves: A, CT and the bits of C below the complete bytes, the context states,
// and the stripe once ended. The product holds complete bytes in C and the reference passes
// them on at once, so C is compared only below them: a carry into them shows in the stripe.
struct Finished {
    uint32_t A;
    int32_t CT;
    uint64_t lowC;
    std::vector<uint32_t> states;
    std::vector<uint8_t> stripe;
    bool operator==(const Finished& o) const
    {
        return A == o.A && CT == o.CT && lowC == o.lowC && states == o.states && stripe == o.stripe;
    }
};

Finished finish(const Harness& h)
{
    JbigEncoder* e = h.encoder;
    jbigReleaseHeldBytes(e);
    Finished f{e->A,
               e->CT,
               e->C & ((uint64_t{1} << (27 - e->CT)) - 1),
               std::vector<uint32_t>(e->contextStates, e->contextStates + 2048),
               {}};
    jbigStripeEnd(e);
    f.stripe = h.emitted();
    return f;
}

// The two-step form of the reference on the encoder's current line.
void codeByReference(JbigEncoder* e)
{
    JbigReferenceLine line;
    jbigTemplateWords(e, &line);
    jbigCodeWords(e, line);
}

TEST(QMCoder, CarryTurnsPendingFFBytesIntoZeros)
{
    // Context 0 in ST 0 with MPS 0; a lone 1 (the word 1) is an LPS with LSZ 0x5A1D: A becomes
    // 0x25E3, two shifts, and the first brings C to 2^27, so T = 0x100 arrives with two bytes
    // pending.
    const std::vector<uint8_t> lone = {0x80};
    const CoderRun run = runCoder(0x8000, 0x4000000, 1, 2, 0x12, 0x0080, lone, 1);
    EXPECT_EQ(run.bytes, (std::vector<uint8_t>{0x13, 0x00, 0x00}));
    EXPECT_EQ(run.BUFFER, 0x00);
    EXPECT_EQ(run.SC, 0u);
    // When BUFFER + 1 is 0xFF it is escaped before the zeros.
    const CoderRun escaped = runCoder(0x8000, 0x4000000, 1, 3, 0xFE, 0x0080, lone, 1);
    EXPECT_EQ(escaped.bytes, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x00, 0x00}));
}

TEST(QMCoder, NoCarryEmitsPendingBytesAsEscapedFF)
{
    // The same LPS without a carry: BUFFER goes out, then each pending byte as 0xFF 0x00.
    const CoderRun run = runCoder(0x8000, 0x1000000, 1, 2, 0x12, 0x0080, {0x80}, 1);
    EXPECT_EQ(run.bytes, (std::vector<uint8_t>{0x12, 0xFF, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(run.BUFFER, 0x1000000u << 1 >> 19);
}

// The coder holds complete bytes in C and passes them on in batches: that must change
// nothing in the stripe. Lines coded with the bytes held across lines, and by the reference,
// which passes each byte on as it completes, end in the same stripe.
TEST(QMCoder, HeldBytesLeaveTheStripeUnchanged)
{
    std::mt19937 random(23);
    const uint32_t width = 300;
    for (double density : {0.01, 0.1, 0.5}) {
        std::vector<std::vector<uint8_t>> lines;
        for (int y = 0; y < 120; ++y)
            lines.push_back(randomLine(width, density, random));
        Finished finished[2];
        uint32_t mostHeld = 0;
        for (int pass = 0; pass < 2; ++pass) {
            Harness h(width, 1);
            JbigEncoder* e = h.encoder;
            e->A = 0x10000; // INITENC
            e->C = 0;
            e->CT = 11;
            for (const std::vector<uint8_t>& line : lines) {
                e->inputLine = line.data();
                jbigConvertLine(e);
                if (pass == 0) {
                    jbigCodeLine(e);
                    mostHeld = std::max(mostHeld, e->heldBytes);
                } else {
                    codeByReference(e);
                }
                std::swap(e->previousLine, e->currentLine);
            }
            finished[pass] = finish(h);
        }
        SCOPED_TRACE(density);
        EXPECT_GT(mostHeld, 1u);
        EXPECT_GT(finished[0].stripe.size(), 100u);
        EXPECT_TRUE(finished[0] == finished[1]);
    }
}

// Left-out groups are coded by a shortcut; it must leave exactly the state that coding the
// word 0 thirty-two times per group leaves, from any register and probability state.
TEST(QMCoder, LeftOutGroupShortcutEqualsSymbolBySymbolCoding)
{
    std::mt19937 random(5);
    for (int trial = 0; trial < 3000; ++trial) {
        const uint32_t groups = 2 + random() % 40;
        const uint32_t width = kJbigLeadPixels + kJbigGroupPixels * groups; // every group left out
        const uint32_t st = random() % 113;
        const uint16_t state0 = static_cast<uint16_t>(st * 0x0101 + ((random() & 1) ? 0x8000 : 0x0080));
        const uint32_t A = 0x8000 + random() % 0x8000;
        const uint32_t C = random() & 0x7FFFF;
        const int32_t CT = 1 + random() % 8;
        const uint32_t SC = random() % 3;
        const uint8_t BUFFER = static_cast<uint8_t>(random() % 0xFF);
        Finished finished[2];
        for (int pass = 0; pass < 2; ++pass) {
            Harness h(width, 1);
            JbigEncoder* e = h.encoder;
            setCoder(e, A, C, CT, SC, BUFFER, state0);
            const std::vector<uint8_t> blank((width + 7) / 8, 0);
            loadLines(e, blank, blank);
            if (pass == 0) {
                jbigCodeLine(e);
            } else {
                codeByReference(e);
            }
            finished[pass] = finish(h);
        }
        ASSERT_TRUE(finished[0] == finished[1]) << trial;
    }
}

} // namespace

namespace {

// The single-pass line coder against the two steps it stands for (context words and group
// flags, then coding them symbol by symbol), from the same state, on lines of every kind.
TEST(LineCoder, SinglePassEqualsGenerationThenCoding)
{
    std::mt19937 random(11);
    for (uint32_t width : {1u, 4u, 5u, 6u, 37u, 40u, 64u, 69u, 100u, 133u, 1000u, 4960u}) {
        for (double density : {0.0, 0.001, 0.01, 0.2, 0.5, 0.97}) {
            for (uint32_t options : {0u, 1u}) {
                const std::vector<uint8_t> above = randomLine(width, density, random);
                const std::vector<uint8_t> here = randomLine(width, density, random);
                Finished finished[2];
                for (int pass = 0; pass < 2; ++pass) {
                    Harness h(width, options);
                    JbigEncoder* e = h.encoder;
                    // A coder somewhere in a stripe, with contexts already trained.
                    std::mt19937 same(width + static_cast<uint32_t>(density * 1000));
                    for (unsigned cx = 0; cx < 1024; ++cx)
                        jbigSetContextState(
                            e, cx, static_cast<uint16_t>((same() % 113) * 0x0101 + ((same() & 1) ? 0x8000 : 0x0080)));
                    e->A = 0x8000 + same() % 0x8000;
                    e->C = same() & 0x7FFFF;
                    e->CT = 1 + same() % 8;
                    loadLines(e, above, here);
                    e->lineTypical = 0;
                    e->previousLineTypical = static_cast<uint8_t>(same() & 1); // either pseudo-pixel
                    if (pass == 0) {
                        codeByReference(e);
                    } else {
                        jbigCodeLine(e);
                    }
                    finished[pass] = finish(h);
                }
                SCOPED_TRACE(::testing::Message()
                             << "width " << width << " density " << density << " options " << options);
                ASSERT_EQ(finished[0].stripe, finished[1].stripe);
                ASSERT_EQ(finished[0].states, finished[1].states);
                ASSERT_TRUE(finished[0] == finished[1]);
            }
        }
    }
}

// A typical line codes the pseudo-pixel alone.
TEST(LineCoder, TypicalLineCodesThePseudoPixelOnly)
{
    std::mt19937 random(13);
    const std::vector<uint8_t> line = randomLine(200, 0.3, random);
    for (uint8_t previousTypical : {0, 1}) {
        Finished finished[2];
        for (int pass = 0; pass < 2; ++pass) {
            Harness h(200, 0);
            JbigEncoder* e = h.encoder;
            e->A = 0x10000; // INITENC
            e->C = 0;
            e->CT = 11;
            loadLines(e, line, line);
            e->lineTypical = 1;
            e->previousLineTypical = previousTypical;
            if (pass == 0) {
                codeByReference(e);
            } else {
                jbigCodeLine(e);
            }
            finished[pass] = finish(h);
        }
        EXPECT_TRUE(finished[0] == finished[1]) << int{previousTypical};
    }
}

} // namespace
