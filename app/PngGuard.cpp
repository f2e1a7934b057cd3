// PAPPL 1.3.1's PNG filter never ends on a PNG it does not read to its end (a cut or damaged
// file, or one it refuses as too large): its libpng error handler returns to the filter's
// clean-up, whose png_read_end fails again and returns there again, for ever, one log line each
// time. One short PNG holds the printer and fills the disk with its log.
//
// The filter is reached through the dynamic symbol table, so the definition below comes first.
// It reads the whole PNG itself, a row at a time, with an error handler that ends the reading,
// and hands on to PAPPL's filter only a PNG that PAPPL reads to its end and takes; any other
// PNG ends its job here with a message saying what is wrong with it. With a PAPPL that no
// longer has the fault, the same PNGs print and the same PNGs fail.
#include <pappl/pappl.h>
#include <png.h>

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

using Filter = bool (*)(pappl_job_t*, pappl_device_t*, void*);

struct Reading {
    char error[256] = "";
};

void readError(png_structp png, png_const_charp message)
{
    Reading* reading = static_cast<Reading*>(png_get_error_ptr(png));
    snprintf(reading->error, sizeof reading->error, "%s", message);
    png_longjmp(png, 1);
}

void readWarning(png_structp, png_const_charp) {}

// Empty when PAPPL's filter can take the PNG; else why not, and the job's reason.
struct Verdict {
    char why[320] = "";
    pappl_jreason_t reason = PAPPL_JREASON_NONE;
};

// Whether the image the header describes exceeds PAPPL's limits for images (*verdict tells).
bool tooLarge(pappl_job_t* job, png_structp png, png_infop info, Verdict* verdict)
{
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const size_t depth = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    int maxWidth = 0, maxHeight = 0;
    const size_t maxSize =
        papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)), &maxWidth, &maxHeight);
    if (width <= (png_uint_32)maxWidth && height <= (png_uint_32)maxHeight && (size_t)width * height * depth <= maxSize)
        return false;
    snprintf(verdict->why, sizeof verdict->why,
             "The PNG image is too large to print: %u x %u pixels (at most %d x %d, %zu bytes)", width, height,
             maxWidth, maxHeight, maxSize);
    verdict->reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
    return true;
}

// Checks as PAPPL's filter does (size limits, square pixels) and reads every row and the end.
// An image too large to print is named so even when its file is cut short after the header.
void check(pappl_job_t* job, FILE* file, Verdict* verdict)
{
    Reading reading;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, readError, readWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Set after setjmp and freed after a jump back to it.
    png_bytep volatile row = nullptr;
    if (!info) {
        snprintf(verdict->why, sizeof verdict->why, "The PNG image could not be read: out of memory");
        verdict->reason = PAPPL_JREASON_ERRORS_DETECTED;
    } else if (setjmp(png_jmpbuf(png)) != 0) {
        if (!tooLarge(job, png, info, verdict)) {
            snprintf(verdict->why, sizeof verdict->why, "The PNG image could not be read: %s", reading.error);
            verdict->reason = PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
        }
    } else {
        png_init_io(png, file);
        png_read_info(png, info);
        const bool square = png_get_x_pixels_per_meter(png, info) == png_get_y_pixels_per_meter(png, info);
        if (!tooLarge(job, png, info, verdict) && !square) {
            snprintf(verdict->why, sizeof verdict->why, "The PNG image cannot be printed: its pixels are not square");
            verdict->reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
        } else if (verdict->reason == PAPPL_JREASON_NONE) {
            const int passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
            row = static_cast<png_bytep>(malloc(png_get_rowbytes(png, info)));
            for (int pass = 0; pass < passes; ++pass)
                for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
                    png_read_row(png, row, nullptr);
            png_read_end(png, nullptr);
        }
    }
    free((void*)row);
    png_destroy_read_struct(&png, &info, nullptr);
}

} // namespace

extern "C" bool _papplJobFilterPNG(pappl_job_t* job, pappl_device_t* device, void* data)
{
    static const Filter papplFilter = reinterpret_cast<Filter>(dlsym(RTLD_NEXT, "_papplJobFilterPNG"));
    const char* name = papplJobGetFilename(job);
    FILE* file = name ? fopen(name, "rb") : nullptr;
    if (!file) {
        papplJobSetMessage(job, "The PNG image could not be opened");
        return false;
    }
    Verdict verdict;
    check(job, file, &verdict);
    fclose(file);
    if (verdict.reason != PAPPL_JREASON_NONE) {
        papplJobSetReasons(job, verdict.reason, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "%s", verdict.why);
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", verdict.why);
        return false;
    }
    return papplFilter(job, device, data);
}
