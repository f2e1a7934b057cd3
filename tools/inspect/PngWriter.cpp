/*
 * Turns full-size pixel rows into a PNG file, averaging square boxes of pixels when a shrink
 * factor above 1 is set. Calls go open, addRow for each row from top to bottom, then finish. With
 * shrink 1 a row goes straight to libpng; otherwise it is added into sums_, and emit writes one
 * output row when a box is full or finish finds a partial one. A libpng error jumps back to the
 * setjmp of the running method, which sets error_ and discards the writer.
 */
#include "tools/inspect/PngWriter.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace inspect {

PngWriter::~PngWriter()
{
    discard();
}

void PngWriter::discard()
{
    // Both handles are cleared after release, so discard can run repeatedly: on reopening, after
    // an error and in the destructor.
    if (png_) {
        png_structp png = static_cast<png_structp>(png_);
        png_infop info = static_cast<png_infop>(info_);
        png_destroy_write_struct(&png, &info);
        png_ = info_ = nullptr;
    }
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

bool PngWriter::open(const std::string& path, unsigned width, unsigned height, unsigned channels, unsigned shrink)
{
    discard();
    if (width == 0 || height == 0 || (channels != 1 && channels != 3) || shrink == 0) {
        error_ = "bad image size for " + path;
        return false;
    }
    width_ = width;
    channels_ = channels;
    shrink_ = shrink;
    // Rounded up so that leftover pixels get a box of their own: width 10 with shrink 4 gives (10
    // + 3) / 4 = 3 output pixels.
    outWidth_ = (width + shrink - 1) / shrink;
    const unsigned outHeight = (height + shrink - 1) / shrink;
    rowsInBox_ = 0;
    sums_.assign(static_cast<size_t>(outWidth_) * channels, 0);
    outRow_.assign(static_cast<size_t>(outWidth_) * channels, 0);

    file_ = fopen(path.c_str(), "wb");
    if (!file_) {
        error_ = path + ": " + strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    png_ = png;
    info_ = info;
    if (!png || !info) {
        error_ = "libpng could not start " + path;
        discard();
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        error_ = "libpng failed on " + path;
        discard();
        return false;
    }
    png_init_io(png, file_);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, outWidth_, outHeight, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

bool PngWriter::emit()
{
    png_structp png = static_cast<png_structp>(png_);
    // The jump target set in open died when open returned, so each method that calls libpng must
    // set its own first.
    if (setjmp(png_jmpbuf(png))) {
        error_ = "libpng failed while writing";
        discard();
        return false;
    }
    for (unsigned x = 0; x < outWidth_; ++x) {
        // The last box may be narrower: for width 10 and shrink 4, box 2 covers min(4, 10 - 8) = 2
        // pixels.
        const unsigned boxWidth = std::min(shrink_, width_ - x * shrink_);
        const unsigned count = boxWidth * rowsInBox_;
        for (unsigned c = 0; c < channels_; ++c) {
            unsigned& sum = sums_[static_cast<size_t>(x) * channels_ + c];
            // Half the count is added to round to nearest: a sum of 5 over 2 pixels gives (5 + 1)
            // / 2 = 3.
            outRow_[static_cast<size_t>(x) * channels_ + c] = static_cast<unsigned char>((sum + count / 2) / count);
            sum = 0;
        }
    }
    png_write_row(png, outRow_.data());
    rowsInBox_ = 0;
    return true;
}

bool PngWriter::addRow(const unsigned char* row)
{
    if (!png_)
        return false;
    if (shrink_ == 1) {
        png_structp png = static_cast<png_structp>(png_);
        if (setjmp(png_jmpbuf(png))) {
            error_ = "libpng failed while writing";
            discard();
            return false;
        }
        png_write_row(png, const_cast<unsigned char*>(row));
        return true;
    }
    for (unsigned x = 0; x < width_; ++x) {
        unsigned* sum = &sums_[static_cast<size_t>(x / shrink_) * channels_];
        for (unsigned c = 0; c < channels_; ++c)
            sum[c] += row[static_cast<size_t>(x) * channels_ + c];
    }
    if (++rowsInBox_ == shrink_)
        return emit();
    return true;
}

bool PngWriter::finish()
{
    if (!png_)
        return false;
    // A height that is no multiple of shrink leaves rows in sums_; emit divides by the rows really
    // added.
    if (rowsInBox_ && !emit())
        return false;
    png_structp png = static_cast<png_structp>(png_);
    if (setjmp(png_jmpbuf(png))) {
        error_ = "libpng failed while finishing";
        discard();
        return false;
    }
    png_write_end(png, nullptr);
    png_infop info = static_cast<png_infop>(info_);
    png_destroy_write_struct(&png, &info);
    png_ = info_ = nullptr;
    const bool closed = fclose(file_) == 0;
    file_ = nullptr;
    if (!closed)
        error_ = std::string("closing the PNG file: ") + strerror(errno);
    return closed;
}

} // namespace inspect
