#include "planar/PlaneGeometry.h"

PlaneGeometry planeGeometry(const PageSetup& page, const JobSettings& settings, unsigned index)
{
    const QualityInfo& quality = qualityInfo(settings.quality);
    PlaneGeometry g;
    g.lines = page.height;
    g.channels = page.channels();
    g.linePixels = (page.width + 1) & ~1u;
    g.depth = quality.depth;
    g.bandHeight = quality.bandHeight;
    // The page's width was checked against the stream's 16-bit fields, so this fits.
    g.bytesPerLine = (int32_t)(((uint64_t)g.depth * page.width + 127) / 128 * 128 / 8);
    g.flipped = settings.duplex == Duplex::LongEdge && (index & 1);
    return g;
}
