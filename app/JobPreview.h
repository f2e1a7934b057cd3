// A job's first page as the toner lies on the paper, for the owner to see what printed: drawn
// small from the halftoned planes as the stream writer sends them, each toner's dots averaged
// over square boxes, and kept once the page has gone to the printer whole.
#pragma once

#include "stream/FirstPageView.h"

#include <cstdint>
#include <string>
#include <vector>

class JobPreview : public FirstPageView {
public:
    void startPage(int32_t depth, int32_t planeLineBytes, int32_t planes, uint32_t width, uint32_t lines) override;
    void band(const PlaneBand& band) override;
    // A page has gone whole (page 1 is the document's first).
    void pagePrinted(unsigned page);
    // Writes the first page as a PNG at `path`, its longer side at most kPixels. False, with
    // `error`, when the first page did not go whole or the file cannot be written.
    bool draw(const std::string& path, std::string* error);

    static constexpr unsigned kPixels = 600;

private:
    // Turns the sums of the box row into pixels of paper and toner.
    void finishRow();

    int32_t depth = 1, lineBytes = 0, planes = 0;
    uint32_t width = 0, lines = 0;
    unsigned shrink = 8;        // pixels a box side; a multiple of 8, so that a box is whole bytes
    unsigned boxBytes = 1;      // of a plane line in a box
    unsigned outWidth = 0;      // boxes across
    unsigned rowLines = 0;      // lines summed into the box row so far
    uint8_t levelSum[256] = {}; // the toner levels in a byte of plane line
    std::vector<uint32_t> sums; // per box of the row: cyan, magenta, yellow, black
    std::vector<uint8_t> image; // RGB rows drawn so far
    bool firstPageGone = false;
};
