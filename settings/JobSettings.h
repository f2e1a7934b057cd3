// The settings of one job, fixed before its first page: made from the CUPS options and the
// PPD's defaults by the filter, or set directly by another front end.
#pragma once

#include "settings/PixelFormat.h"

#include <cstdint>
#include <string>

// Halftone quality: bits per halftoned pixel and lines per band go together.
enum class Quality { Fast, Standard, Fine };

struct QualityInfo {
    const char* name; // the PPD's Gradiation keyword
    int32_t depth;    // bits per halftoned pixel
    int32_t bandHeight;
};
const QualityInfo& qualityInfo(Quality quality);
// The quality of a Gradiation keyword (whole, without regard to case); false when unknown.
bool findQuality(const char* name, Quality* quality);

// Toner saving: each level prints one share of the toner.
enum class TonerSave { None, Light, Strong };
// The share of every converted byte a level prints: 1, 0.75 or 0.5.
float tonerShare(TonerSave level);

// How the neutral greys of colour pages print.
enum class GrayReproduction {
    BlackOnly,  // black toner alone
    FourToners, // all four toners (composite black)
};

enum class Duplex {
    None,
    LongEdge,  // back sides are turned over the long edge: the stage mirrors them
    ShortEdge, // back sides print as they come
};

struct JobSettings {
    Quality quality = Quality::Fast;
    uint8_t mediaType = 0;        // media table code; chooses nothing but whether duplex is possible
    uint8_t inputSlot = 0;        // media table code, written into every page header
    Duplex duplex = Duplex::None; // already None where the paper or media cannot be turned
    TonerSave toner = TonerSave::None;
    GrayReproduction gray = GrayReproduction::BlackOnly;
    unsigned copies = 1; // for the job header and the page count
    bool collate = false;
    std::string title;

    bool savesToner() const { return toner != TonerSave::None; }
};

// The printer lays down 600 dots per inch each way, whatever the page's raster says.
constexpr unsigned kPrinterDpi = 600;

// One page as the front end hands it over.
struct PageSetup {
    uint32_t width = 0;  // pixels per line
    uint32_t height = 0; // lines
    PixelFormat format = PixelFormat::Cmyk;
    unsigned widthPoints = 0; // paper size, 1/72 inch
    unsigned heightPoints = 0;
    uint8_t paperSize = 1; // media table code for the page header; 255 for sizes it does not list
    uint8_t mediaType = 0; // media table code for the page header

    // Bytes of one pixel as the front end sends it.
    uint32_t bytesPerPixel() const { return format == PixelFormat::Cmyk ? 4 : format == PixelFormat::Rgb ? 3 : 1; }
    // Planes the printer gets: gray pages print with black toner alone.
    uint32_t channels() const { return format == PixelFormat::Black || format == PixelFormat::Gray ? 1 : 4; }
};
