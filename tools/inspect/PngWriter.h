// Writes an 8-bit gray or RGB PNG row by row, optionally shrunk by an integer factor
// (each output pixel the mean of a factor × factor box), so a whole page never has to be
// held in memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace inspect {

class PngWriter {
public:
    PngWriter() = default;
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // width and height are those of the full-size rows that will be given.
    bool open(const std::string& path, unsigned width, unsigned height, unsigned channels, unsigned shrink);
    // One full-size row of width × channels bytes; rows come top to bottom.
    bool addRow(const unsigned char* row);
    // Writes the last (partial) box row and closes the file; false on any failure.
    bool finish();
    const std::string& error() const { return error_; }

private:
    bool emit();
    void discard();

    FILE* file_ = nullptr;
    void* png_ = nullptr;  // png_structp
    void* info_ = nullptr; // png_infop
    unsigned width_ = 0, outWidth_ = 0, channels_ = 1, shrink_ = 1;
    unsigned rowsInBox_ = 0;
    std::vector<unsigned> sums_;
    std::vector<unsigned char> outRow_;
    std::string error_;
};

} // namespace inspect
