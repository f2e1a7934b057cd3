// Whether a printed stream shows the built-in sample page: one page whose row of solid patches
// (cyan, magenta, yellow, black first) lies where the page draws it, each patch in its own toner
// (others at most an eighth of it), with paper between them; on a black-only page, the black
// patch in black toner.
#pragma once

#include "tests/stream/StreamJobs.h"
#include "tools/inspect/StreamReader.h"

#include <gtest/gtest.h>

#include <string>

namespace samplepagetest {

inline unsigned pixels(double mm)
{
    return (unsigned)(mm * 600 / 25.4);
}

inline void expectSamplePage(const std::string& stream)
{
    inspect::StreamLayout layout;
    inspect::Fault fault;
    ASSERT_TRUE(inspect::readStream((const unsigned char*)stream.data(), stream.size(), &layout, &fault))
        << fault.what << " at " << fault.offset;
    ASSERT_EQ(layout.pages.size(), 1u);
    const streamtest::DecodedPage page = streamtest::decodePage(stream, layout.pages[0], layout.job.depth);
    // The solid patches: 18 mm squares from 15 mm across, 20 mm apart, from 74 mm down; the
    // middle 14 mm of each is measured.
    const unsigned top = pixels(76), bottom = pixels(90);
    auto patch = [&](int slot, int i) {
        return page.coverage(slot, pixels(17 + 20 * i), top, pixels(31 + 20 * i), bottom);
    };
    const int colourSlots[4] = {inspect::kPlaneC, inspect::kPlaneM, inspect::kPlaneY, inspect::kPlaneK};
    const bool colour = layout.pages[0].planeCount == 4;
    // Toner saving thins the patches; each stays its own toner's by far.
    for (int i = colour ? 0 : 3; i < 4; ++i) {
        const double own = patch(colourSlots[i], i);
        EXPECT_GT(own, 0.2) << "patch " << i << ", " << inspect::planeName(colourSlots[i]);
        for (int slot : colourSlots) {
            if (slot != colourSlots[i]) {
                EXPECT_LT(patch(slot, i), own / 8) << "patch " << i << ", " << inspect::planeName(slot);
            }
        }
    }
    for (int slot : colourSlots)
        EXPECT_EQ(page.coverage(slot, pixels(33.5), top, pixels(34.5), bottom), 0.0)
            << "between the patches, " << inspect::planeName(slot);
}

} // namespace samplepagetest
