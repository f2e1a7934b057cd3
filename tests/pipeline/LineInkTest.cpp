// Which planes of a converted line carry ink, and whether any byte does: it decides which
// planes are screened and which pages are blank, so one missed byte loses toner.
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct InkCase {
    size_t bytes; // line length
    unsigned channels;
    size_t at;    // the one byte set, or bytes for none
    unsigned ink; // expected planes
};

TEST(LineInk, EachByteCountsForItsPlaneWhereverItLies)
{
    const InkCase cases[] = {
        {19832, 4, 19832, 0x0},                   // paper
        {19832, 4, 0, 0x1},                       // first byte: cyan
        {19832, 4, 7, 0x8},                       // black, in the first eight bytes
        {19832, 4, 49, 0x2},                      // magenta, in the second half of a group of thirty-two
        {19832, 4, 19818, 0x4},                   // yellow, among the last eight-byte words
        {19832, 4, 19831, 0x8},                   // the last byte
        {19836, 4, 19834, 0xF},                   // a byte past the last whole word marks every plane
        {4960, 1, 4959, 0xF},                     // gray: ink is all planes or none
        {4960, 1, 4960, 0x0},   {20, 4, 13, 0x2}, // shorter than one group
        {3, 4, 2, 0xF},
    };
    for (const InkCase& c : cases) {
        std::vector<unsigned char> line(c.bytes, 0);
        if (c.at < c.bytes)
            line[c.at] = 0x01;
        unsigned char any = 0xEE;
        EXPECT_EQ(lineInk(line.data(), line.size(), c.channels, &any), c.ink) << c.bytes << " bytes, set at " << c.at;
        EXPECT_EQ(any != 0, c.at < c.bytes) << c.bytes << " bytes, set at " << c.at;
    }
}

} // namespace
