/*
 * Makes test documents on disk by three routes: a PostScript program rendered by Ghostscript, PDF
 * objects joined by hand, and direct calls to libcups, libpng or libjpeg. The Ghostscript route
 * goes through runGhostscript, with pagesProgram supplying the drawing where ordinary page content
 * will do. The hand-written route wraps content with stream and lets writePdf number the objects
 * and compute their offsets, which allows pages Ghostscript would not write as wanted. The
 * functions share no state beyond the files they write, and cutFile alone needs a file that is
 * already there.
 */
#include "tests/app/AppDocuments.h"

#include "tests/app/AppServer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// After <cstdio>: it uses FILE.
#include <jpeglib.h>

namespace apptest {

namespace {

std::string pagesProgram(int pages, bool heavy)
{
    // The font is set once for all pages: setpagedevice and showpage reset most of the graphics
    // state, such as colour and position, but not the font.
    std::string ps = "%!PS\n/Helvetica findfont 48 scalefont setfont\n";
    for (int p = 1; p <= pages; ++p) {
        ps += "<< /PageSize [595 842] >> setpagedevice\n";
        ps += "0.9 0.2 0.1 setrgbcolor 60 500 200 200 rectfill\n";
        ps += "0.1 0.3 0.8 setrgbcolor 300 200 220 160 rectfill\n";
        ps += "0.5 setgray 80 120 moveto (Page " + std::to_string(p) + ") show\n";
        // The two nested loops paint 400 x 300 = 120,000 squares a page, each with its own colour.
        // A square is 1.5 points wide on a 2-point grid, so the last one starts at x = 598, y =
        // 798.
        if (heavy)
            ps += "0 1 399 { /i exch def 0 1 299 { /j exch def i 400 div j 300 div 0.5 setrgbcolor "
                  "j 2 mul i 2 mul 1.5 1.5 rectfill } for } for\n";
        ps += "showpage\n";
    }
    return ps;
}

bool runGhostscript(const std::string& device, const std::string& out, const std::string& program,
                    const std::vector<std::string>& extra = {})
{
    const std::string source = out + ".ps";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // program before Ghostscript opens it.
    std::ofstream(source) << program;
    std::vector<std::string> argv = {
        "gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device, "-sOutputFile=" + out};
    // Ghostscript takes its arguments in order, so the extra options must stand before the source
    // file to apply to it.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(source);
    const Result r = run(argv);
    unlink(source.c_str());
    return r.status == 0;
}

// A PDF of the given objects, numbered from 1, the first the catalog, with its cross-reference
// table.
bool writePdf(const std::string& path, const std::vector<std::string>& objects)
{
    std::string pdf = "%PDF-1.4\n";
    // The table has one entry more than there are objects, because entry 0 is the head of the list
    // of free objects. Size in the trailer counts it too.
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); ++i) {
        char entry[32];
        // An entry must be exactly 20 bytes, line end included, hence the space before the
        // newline. The offset is taken before the object is appended: the first object follows the
        // 9-byte header line, so its entry starts with 0000000009.
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // This is where the xref keyword will stand, so it must be read before the table is appended.
    const size_t start = pdf.size();
    pdf += xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(start) + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << pdf;
    // Flushing here brings a write error into the result; left to the destructor, it would go
    // unseen. A file that could not be opened gives false as well.
    return (bool)out.flush();
}

// A stream object with the dictionary entries and content.
std::string stream(const std::string& entries, const std::string& content)
{
    // Length counts the content alone; the newline before endstream is not part of it.
    return "<< " + entries + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A JPEG of width x height RGB pixels. photo: a progressive JPEG of smooth colour with fine
// texture, every colour at full resolution: its decoder keeps all its coefficients in memory
// (six bytes a pixel), as a photograph's does. Otherwise one flat colour, a few bytes a block.
std::string rgbJpeg(int width, int height, bool photo)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as the image grows, so data and size are
    // valid only after jpeg_finish_compress, and the buffer is ours to free.
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first, and they overwrite the
    // sampling factors and scans, so those are changed afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    // By default the two colour-difference components have half the resolution each way. With
    // factors of 1 all three are full size: 4096 x 4096 pixels x 3 samples x 2 bytes are 96 MiB of
    // coefficients.
    for (int c = 0; photo && c < 3; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (photo)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // For a flat image this mid-gray row is written unchanged for every line; a photo overwrites
    // it each time.
    std::vector<unsigned char> line((size_t)width * 3, 0x80);
    while (info.next_scanline < info.image_height) {
        const int y = (int)info.next_scanline;
        for (int x = 0; photo && x < width; ++x) {
            line[(size_t)x * 3] = (unsigned char)(x * 255 / width);
            line[(size_t)x * 3 + 1] = (unsigned char)(y * 255 / height);
            // The cast keeps the low 8 bits, which makes the texture jump between neighbours: x =
            // 6, y = 0 gives 222, while x = 7, y = 0 gives 259, stored as 3.
            line[(size_t)x * 3 + 2] = (unsigned char)((x ^ y) * 37);
        }
        JSAMPROW row = line.data();
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied out before the buffer is freed.
    std::string jpeg((const char*)data, size);
    free(data);
    return jpeg;
}

} // namespace

mosaictest::Page pwgPage(const char* media, const char* type, int copies)
{
    mosaictest::Page page;
    memset(&page.header, 0, sizeof page.header);
    cupsRasterInitPWGHeader(&page.header, pwgMediaForPWG(media), type, 600, 600, "one-sided", "normal");
    // Set after the initialisation, which fills the whole header and would overwrite it.
    page.header.NumCopies = (unsigned)copies;
    return page;
}

void writePwgRaster(const std::string& path, const std::vector<mosaictest::Page>& pages)
{
    mosaictest::writeRaster(path, pages, -1, CUPS_RASTER_WRITE_PWG);
}

bool makePdf(const std::string& path, int pages, bool heavy)
{
    return runGhostscript("pdfwrite", path, pagesProgram(pages, heavy));
}

bool makeCornerMarkPdf(const std::string& path, CornerPage page)
{
    const bool landscape = page == CornerPage::Landscape;
    // PDF and PostScript measure y upwards from the bottom edge, so the square starts 150 points
    // below the top: 842 - 150 = 692 in portrait, 595 - 150 = 445 in landscape.
    const std::string mark = std::string("0 ") + (landscape ? "445" : "692") + " 150 150";
    if (page != CornerPage::NoMediaBox)
        return runGhostscript("pdfwrite", path,
                              std::string("%!PS\n<< /PageSize ") + (landscape ? "[842 595]" : "[595 842]") +
                                  " >> setpagedevice\n0 setgray " + mark + " rectfill\nshowpage\n");
    const std::string content = "0 g " + mark + " re f";
    // A page can inherit its MediaBox from the Pages node, so neither of the two has one here.
    return writePdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", stream("", content)});
}

bool makePhotoPdf(const std::string& path)
{
    const std::string photo = rgbJpeg(4096, 4096, true);
    if (photo.empty())
        return false;
    // The photograph in the top left quarter, the overlay over the page's right half: the
    // decoder's memory is all there, for less of the pipeline's time.
    const std::string content = "q 421 0 0 595 0 596 cm /Photo Do Q /Half gs 0.9 0.2 0.1 rg 421 0 421 1191 re f";
    // Object numbers are positions in this list: contents 4, photograph 5. In the contents, q and
    // Q confine the image's scaling, so the overlay's rectangle is again in plain points on the
    // 842 x 1191 page.
    return writePdf(path, {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 1191] /Contents 4 0 R /Resources "
                           "<< /XObject << /Photo 5 0 R >> /ExtGState << /Half << /ca 0.5 >> >> >> >>",
                           stream("", content),
                           stream("/Type /XObject /Subtype /Image /Width 4096 /Height 4096 /ColorSpace /DeviceRGB "
                                  "/BitsPerComponent 8 /Filter /DCTDecode",
                                  photo)});
}

bool makeJpeg(const std::string& path)
{
    // At 30 dpi a page of 595 x 842 points becomes about 248 x 351 pixels.
    return runGhostscript("jpeggray", path, pagesProgram(1, false), {"-r30"});
}

bool makeFlatJpeg(const std::string& path, int width, int height)
{
    std::ofstream out(path, std::ios::binary);
    out << rgbJpeg(width, height, false);
    return (bool)out;
}

void writeRasterStart(const std::string& path, const cups_page_header2_t& header, unsigned lines, cups_mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* raster = cupsRasterOpen(fd, mode);
    // The libcups call takes a pointer it may write through, so it gets a copy and the caller's
    // header stays as it is.
    cups_page_header2_t h = header;
    cupsRasterWriteHeader2(raster, &h);
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < lines; ++y)
        cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine);
    // Closing the raster stream leaves the descriptor open, so it is closed separately, and only
    // afterwards.
    cupsRasterClose(raster);
    close(fd);
}

bool makePngStart(const std::string& path, unsigned width, unsigned height, unsigned rows)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row((size_t)width * 3, 0x80);
    bool ok = false;
    // libpng reports an error by jumping back here with a nonzero value. The row is built before
    // this point, so the jump skips no destructor, and ok is set last, so it stays false.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (unsigned y = 0; y < rows; ++y)
            png_write_row(png, row.data());
        // The compressed rows so far reach the file; the image is never finished.
        png_write_flush(png);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // fclose comes first in the condition so that the file is closed even when ok is false.
    return fclose(file) == 0 && ok;
}

bool makeEncryptedPdf(const std::string& path)
{
    return runGhostscript("pdfwrite", path, pagesProgram(1, false),
                          {"-sOwnerPassword=owner", "-sUserPassword=secret", "-dEncryptionR=3", "-dKeyLength=128"});
}

bool makeNestedFormPdf(const std::string& path, int depth)
{
    // Objects: catalog, pages, page, its contents, then form 5, 6, ...: each draws the next twice,
    // the last fills a square.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /XObject << /F 5 0 R >> "
        ">> >>",
        stream("", "/F Do")};
    // Before a form is added it will get number size + 1, so the next one is size + 2: at level 0
    // the list holds 4 objects, this form is 5 and it draws 6. With depth 3, forms 5 and 6 draw
    // twice and form 7 fills, 4 fills in all. Depth must be at least 1, since the page draws form
    // 5.
    for (int level = 0; level < depth; ++level) {
        const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 595 842]";
        if (level + 1 == depth)
            objects.push_back(stream(form, "0 0 1 1 re f"));
        else
            objects.push_back(
                stream(form + " /Resources << /XObject << /F " + std::to_string(objects.size() + 2) + " 0 R >> >>",
                       "/F Do /F Do"));
    }
    return writePdf(path, objects);
}

bool makeBlankPdf(const std::string& path, int pages)
{
    // The page size is set once and stays in force across showpage.
    return runGhostscript("pdfwrite", path,
                          "%!PS\n<< /PageSize [595 842] >> setpagedevice\n" + std::to_string(pages) +
                              " { showpage } repeat\n");
}

bool cutFile(const std::string& path, double fraction)
{
    struct stat st;
    // The new size is rounded down: 1001 bytes at 0.5 leave 500. A missing file fails at stat,
    // before anything is cut.
    return stat(path.c_str(), &st) == 0 && truncate(path.c_str(), (off_t)((double)st.st_size * fraction)) == 0;
}

} // namespace apptest
