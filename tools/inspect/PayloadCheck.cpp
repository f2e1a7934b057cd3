/*
 * Sends each non-empty plane payload of a read layout through decodeBand in page, band and plane
 * order, reusing one image buffer and stopping at the first payload that fails.
 */
#include "tools/inspect/PayloadCheck.h"

#include "tools/inspect/BandDecoder.h"

#include <vector>

namespace inspect {

bool checkPayloads(const unsigned char* data, const StreamLayout& layout, Fault* fault)
{
    std::vector<unsigned char> image;
    for (size_t pg = 0; pg < layout.pages.size(); ++pg) {
        const PageInfo& page = layout.pages[pg];
        for (size_t b = 0; b < page.bands.size(); ++b) {
            const BandInfo& band = page.bands[b];
            for (int p = 0; p < kPlaneCount; ++p) {
                if (!band.length[p])
                    continue;
                std::string problem;
                size_t at = 0;
                if (!decodeBand(data + band.payloadOffset[p], band.length[p], page.planeLineBits, band.lines, &image,
                                &problem, &at)) {
                    // The decoder counts from the start of the payload, so the payload's own
                    // offset is added to give a position in the whole stream.
                    fault->offset = band.payloadOffset[p] + at;
                    fault->what = "page " + std::to_string(pg + 1) + " band " + std::to_string(b) + " " +
                                  planeLetter(p) + " payload: " + problem;
                    return false;
                }
            }
        }
    }
    return true;
}

} // namespace inspect
