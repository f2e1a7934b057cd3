// The four screens of one page, chosen by depth (1, 2 or 4 bits per pixel) and by whether the
// page is CMYK or black only, and the split of a raster line into halftoned plane lines.
#pragma once

#include "halftone/HalftoneScreen.h"

#include <cstdint>
#include <string>

class Halftoner {
public:
    // Loads the set; whether it was there shows in hasScreens.
    Halftoner(int32_t depth, bool colour);
    ~Halftoner();
    Halftoner(const Halftoner&) = delete;
    Halftoner& operator=(const Halftoner&) = delete;

    bool loadScreenSet(int32_t depth, bool colour);
    // Why the set could not be loaded, for the caller to report; empty when it was.
    const std::string& problem() const { return loadProblem; }
    // The set and each screen's header, as far as the set loaded, to the job's diagnostic log.
    void logScreens(JobLog& log) const;

    // Chunky C,M,Y,K input (outputChannels 4) to planes 0-3, or one black channel
    // (outputChannels 1) to outputPlanes[0] through the black screen. Each plane line gets
    // ceil(width * outputDepth / 8) bytes. False when a check fails or a screen is missing.
    bool halftoneChunkyScanlineToPlanar(const unsigned char* inputBuffer, int32_t width, int32_t line,
                                        unsigned char* const* outputPlanes, int32_t outputChannels) const;
    // Whether the screen of this plane (as in halftonePlane) leaves paper white (level 0)
    // without toner at every position, so that white input need not be screened at all.
    bool whiteStaysBlank(int32_t outputChannels, int32_t plane) const;
    // Whether the screens that lines of this many channels go through are all there.
    bool hasScreens(int32_t outputChannels) const;
    // One plane of the same split: plane i (0-3: C, M, Y, K) of chunky CMYK input, or the
    // black screen over a one-channel line (plane 0, outputChannels 1). Several threads may
    // screen different planes or lines at once.
    bool halftonePlane(const unsigned char* inputBuffer, int32_t width, int32_t line, int32_t outputChannels,
                       int32_t plane, unsigned char* output) const;

    std::string screenList[4];
    HalftoneScreen* screens[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t outputDepth = 0;

private:
    std::string loadProblem;
};
