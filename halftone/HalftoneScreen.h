// One threshold screen: a tile of screenWidth x screenHeight cells, each holding an output
// value for every input level. Loaded from the screen file format
//   "<version> <width> <height> <inputDepth> <outputDepth>" 0x00 <packed entries, MSB first>
// and unpacked once to one byte per entry so that screening a pixel is a single table read.
#pragma once

#include "halftone/Data.h"

#include <cstdint>

int64_t integerPower(int32_t base, int32_t exponent);
bool isValidDepth(int32_t depth);

class CHalftoneScreen {
public:
    // Copies count bytes of a screen file and loads them; test unpackedData for success.
    CHalftoneScreen(const unsigned char* bytes, int32_t count);
    explicit CHalftoneScreen(const char* path);
    ~CHalftoneScreen();
    CHalftoneScreen(const CHalftoneScreen&) = delete;
    CHalftoneScreen& operator=(const CHalftoneScreen&) = delete;

    bool loadFromData();

    // Screens `width` samples, `step` bytes apart, of page line `line` into `output`,
    // packed `bits` per pixel MSB first: exactly ceil(width * bits / 8) bytes are written.
    // Answers false, writing nothing, for a screen without data or bits not 1, 2, 4 or 8.
    bool processScanline(const unsigned char* input, int32_t width, int32_t step, int32_t line,
                         unsigned char* output, int32_t bits) const;

    OIPData rawData;
    int32_t version = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t screenInputDepth = 0;
    int32_t screenOutputDepth = 0;
    unsigned char* unpackedData = nullptr; // (row * screenWidth + column) * levels + level

private:
    void logHeader() const;
    void buildThresholds();

    // For a 1-bit screen of 8-bit levels whose entries never fall as the level rises: per cell,
    // the level at which it turns on, 256 for never. Screening then compares against a small
    // row instead of reading the large table; null otherwise.
    uint16_t* thresholds = nullptr;
};
