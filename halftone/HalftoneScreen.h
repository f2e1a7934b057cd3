// One threshold screen: a tile of screenWidth x screenHeight cells, each holding an output
// value for every input level. Loaded from the screen file format
//   "<version> <width> <height> <inputDepth> <outputDepth>" 0x00 <packed entries, MSB first>
// and unpacked to one byte per entry so that screening a pixel is a single table read. A 1-bit
// screen whose cells each switch on at one level keeps only those levels instead, read straight
// from the packed entries; its byte table is unpacked only if some call needs it.
#pragma once

#include "halftone/ScreenBytes.h"
#include "util/JobContext.h"

#include <cstdint>
#include <mutex>
#include <string>

int64_t integerPower(int32_t base, int32_t exponent);
bool isValidDepth(int32_t depth);

class HalftoneScreen {
public:
    // Copies count bytes of a screen file and loads them; test loaded() for success.
    HalftoneScreen(const unsigned char* bytes, int32_t count);
    ~HalftoneScreen();
    HalftoneScreen(const HalftoneScreen&) = delete;
    HalftoneScreen& operator=(const HalftoneScreen&) = delete;

    // A screen loads once: after a success, further calls answer true and change nothing.
    bool loadFromData();

    // True once a load has succeeded; a screen that is not loaded screens nothing.
    bool loaded() const { return isLoaded; }
    // Why the last load failed, for the caller to report; empty after a success.
    const std::string& problem() const { return loadProblem; }
    // One byte per entry, entry (row, column, level) at (row * screenWidth + column) * levels + level;
    // unpacked on first use when loading did not need it. Null for a screen that is not loaded or
    // when there is no memory for it. Safe to call from several threads at once.
    const unsigned char* table() const;

    // Screens `width` samples, `step` bytes apart, of page line `line` into `output`,
    // packed `bits` per pixel MSB first: exactly ceil(width * bits / 8) bytes are written.
    // Answers false, writing nothing, for a screen without data or bits not 1, 2, 4 or 8.
    // Several threads may screen at once, on the same screen or on different ones.
    bool processScanline(const unsigned char* input, int32_t width, int32_t step, int32_t line, unsigned char* output,
                         int32_t bits) const;

    ScreenBytes rawData;
    int32_t version = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t screenInputDepth = 0;
    int32_t screenOutputDepth = 0;

    // The header's fields, to the job's diagnostic log.
    void logHeader(JobLog& log) const;

private:
    bool refuse(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool buildThresholds(const unsigned char* payload);
    void unpackTable() const;

    bool isLoaded = false;
    std::string loadProblem;
    int32_t payloadOffset = 0; // of the packed entries in rawData
    int32_t entryCount = 0;

    // Unpacked at most once, by unpackTable under tableOnce: at load when the screen has no
    // thresholds, otherwise by the first call that needs it.
    mutable std::once_flag tableOnce;
    mutable unsigned char* entries = nullptr;

    // For a 1-bit screen of 8-bit levels, a multiple of 8 cells wide, whose entries never fall
    // as the level rises: per cell, the level at which it turns on, 256 for never. Screening
    // then compares against a small row instead of reading the large table; null otherwise.
    uint16_t* thresholds = nullptr;
    // The same levels as bytes for the vector kernels (see ThresholdLine.h), rows of
    // screenWidth + kThresholdRowPad entries; null when a cell is on from level 0.
    unsigned char* thresholdBytes = nullptr;
};
