// Documents for the Printer Application's tests, made by the tests: PWG raster written with
// libcups, PDF and JPEG made by Ghostscript from a small PostScript program, PDF objects and
// PNG headers written by hand or with libpng, a photograph-sized JPEG written with libjpeg, and
// damaged or hostile documents of each kind.
#pragma once

#include "tests/support/RasterFixture.h"

#include <string>
#include <vector>

namespace apptest {

// A PWG raster page of the given type ("cmyk_8", "black_8", ...) for a PWG media size name,
// at 600 dpi, with the pixels of fill (all zero without one).
mosaictest::Page pwgPage(const char* media, const char* type, int copies = 1);
// Writes the pages as a PWG raster stream.
void writePwgRaster(const std::string& path, const std::vector<mosaictest::Page>& pages);

// A PDF of `pages` A4 pages, each with large shapes in colour and its page number.
// heavy: every page is covered with many small shapes, so that rendering it takes a while.
bool makePdf(const std::string& path, int pages, bool heavy = false);
// A one-page A4 PDF, black only in a 150-point square at the page's top-left corner: portrait,
// landscape, or portrait with no media box (written by hand: it takes the paper's size).
enum class CornerPage { Portrait, Landscape, NoMediaBox };
bool makeCornerMarkPdf(const std::string& path, CornerPage page);
// One A3 page: a 4096 x 4096 progressive JPEG in its top left quarter and a half-transparent
// overlay over its right half, the heaviest kind of page for Ghostscript's memory (the decoder
// holds 96 MiB of coefficients).
bool makePhotoPdf(const std::string& path);
// A gray JPEG of a few hundred pixels.
bool makeJpeg(const std::string& path);
// An RGB JPEG of width x height pixels of one colour: a small file of many pixels.
bool makeFlatJpeg(const std::string& path, int width, int height);

// The start of a raster stream (PWG or Apple): the page header and the first `lines` lines of
// its pixels, all zero; the rest of the page is missing.
void writeRasterStart(const std::string& path, const cups_page_header2_t& header, unsigned lines, cups_mode_t mode);
// A PNG whose header says width x height (RGB, 8 bits), with only its first `rows` rows.
bool makePngStart(const std::string& path, unsigned width, unsigned height, unsigned rows);
// A one-page PDF that opens only with the user password "secret".
bool makeEncryptedPdf(const std::string& path);
// A one-page PDF whose page draws a form that draws the next form twice, `depth` forms deep:
// 2^depth fills, a page that practically never finishes rendering.
bool makeNestedFormPdf(const std::string& path, int depth);
// A PDF of `pages` empty pages.
bool makeBlankPdf(const std::string& path, int pages);
// Cuts the file to the given fraction of its size.
bool cutFile(const std::string& path, double fraction);

} // namespace apptest
