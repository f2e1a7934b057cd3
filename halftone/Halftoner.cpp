/*
 * Picks four screen files from a table by depth and colour, loads them from the built-in set and
 * runs raster lines through them. The constructor drops the load result, so a failure shows
 * through hasScreens and problem. One-channel lines go through index 3, while four-channel lines
 * use the index that matches the plane.
 */
#include "halftone/Halftoner.h"

#include "halftone/BuiltinScreens.h"

#include <cstdio>
#include <vector>

namespace {

struct ScreenSet {
    int32_t depth;
    const char* files[4]; // cyan, magenta, yellow, black
};
const ScreenSet kColorSets[] = {
    {1, {"KARVELC1_Mac.bin", "KARVELM1_Mac.bin", "KARVELY1_Mac.bin", "KARVELK1_Mac.bin"}},
    {2, {"KARVELC2_Mac.bin", "KARVELM2_Mac.bin", "KARVELY2_Mac.bin", "KARVELK2_Mac.bin"}},
    {4, {"KARVELC4_Mac.bin", "KARVELM4_Mac.bin", "KARVELY4_Mac.bin", "KARVELK4_Mac.bin"}},
};
// The black file fills all four slots, so the loading loop and index 3 work the same for both
// kinds of set.
const ScreenSet kMonoSets[] = {
    {1, {"KARVELK1_Mac.bin", "KARVELK1_Mac.bin", "KARVELK1_Mac.bin", "KARVELK1_Mac.bin"}},
    {2, {"KARVELK2_Mac.bin", "KARVELK2_Mac.bin", "KARVELK2_Mac.bin", "KARVELK2_Mac.bin"}},
    {4, {"KARVELK4_Mac.bin", "KARVELK4_Mac.bin", "KARVELK4_Mac.bin", "KARVELK4_Mac.bin"}},
};

} // namespace

Halftoner::Halftoner(int32_t depth, bool colour)
{
    (void)loadScreenSet(depth, colour);
}

Halftoner::~Halftoner()
{
    for (HalftoneScreen*& screen : screens) {
        delete screen;
        screen = nullptr;
    }
}

bool Halftoner::loadScreenSet(int32_t depth, bool colour)
{
    const ScreenSet* sets = colour ? kColorSets : kMonoSets;
    const ScreenSet* set = nullptr;
    for (int i = 0; i < 3; ++i)
        if (sets[i].depth == depth)
            set = &sets[i];
    if (!set) {
        loadProblem = "no screens for " + std::to_string(depth) + " bits per pixel";
        return false;
    }
    // Depth and names are stored before any screen loads, so logScreens can list the whole set
    // even when loading stops partway.
    outputDepth = set->depth;
    for (int i = 0; i < 4; ++i)
        screenList[i] = set->files[i];
    for (int i = 0; i < 4; ++i) {
        const BuiltinScreenFile* file = findBuiltinScreen(screenList[i].c_str());
        if (!file || file->size <= 0) {
            loadProblem = screenList[i] + ": no such built-in screen";
            return false;
        }
        delete screens[i];
        // A screen that fails to load stays in its slot: its problem text is read below, and
        // logScreens can still print its header.
        screens[i] = new HalftoneScreen(file->bytes, file->size);
        if (!screens[i]->loaded()) {
            loadProblem = screenList[i] + ": " + screens[i]->problem();
            return false;
        }
    }
    return true;
}

void Halftoner::logScreens(JobLog& log) const
{
    // The names are filled in together once a depth matches, so an empty first name means no set
    // was ever chosen.
    if (screenList[0].empty())
        return;
    for (int i = 0; i < 4; ++i)
        log.log("the screenList[%d] = %s\n", i, screenList[i].c_str());
    for (const HalftoneScreen* screen : screens) {
        // Slots are filled in index order, so the first null marks where loading stopped.
        if (!screen)
            break;
        if (screen->loaded())
            log.log("load ----success!!");
        screen->logHeader(log);
    }
}

bool Halftoner::halftoneChunkyScanlineToPlanar(const unsigned char* inputBuffer, int32_t width, int32_t line,
                                               unsigned char* const* outputPlanes, int32_t outputChannels) const
{
    if (!inputBuffer || width < 1 || (outputChannels != 4 && outputChannels != 1) || !outputPlanes)
        return false;
    // Planes are written in order, so a failure at plane 2 leaves planes 0 and 1 already filled.
    for (int32_t i = 0; i < outputChannels; ++i)
        if (!halftonePlane(inputBuffer, width, line, outputChannels, i, outputPlanes[i]))
            return false;
    return true;
}

bool Halftoner::whiteStaysBlank(int32_t outputChannels, int32_t plane) const
{
    const HalftoneScreen* screen = nullptr;
    if (outputChannels == 1 && plane == 0)
        screen = screens[3];
    else if (outputChannels == 4 && plane >= 0 && plane < 4)
        screen = screens[plane];
    if (!screen || !screen->loaded())
        return false;
    // Pixel i meets cell i mod screenWidth of row line mod screenHeight: one white line of
    // the tile's width per row meets every cell.
    std::vector<unsigned char> white((size_t)screen->screenWidth, 0);
    // Rounded up to whole bytes: 12 cells at 1 bit give (12 + 7) / 8 = 2 bytes.
    std::vector<unsigned char> out(((size_t)screen->screenWidth * (size_t)outputDepth + 7) / 8);
    for (int32_t row = 0; row < screen->screenHeight; ++row) {
        if (!screen->processScanline(white.data(), screen->screenWidth, 1, row, out.data(), outputDepth))
            return false;
        // A set bit anywhere means some cell prints at level 0, so white input has to be screened
        // after all.
        for (unsigned char byte : out)
            if (byte != 0)
                return false;
    }
    return true;
}

bool Halftoner::hasScreens(int32_t outputChannels) const
{
    auto usable = [this](int i) { return screens[i] && screens[i]->loaded(); };
    if (outputChannels == 1)
        return usable(3);
    return usable(0) && usable(1) && usable(2) && usable(3);
}

bool Halftoner::halftonePlane(const unsigned char* inputBuffer, int32_t width, int32_t line, int32_t outputChannels,
                              int32_t plane, unsigned char* output) const
{
    if (outputChannels == 1)
        return plane == 0 && screens[3] &&
               screens[3]->processScanline(inputBuffer, width, 1, line, output, outputDepth);
    // Starting at the plane's own byte and stepping by 4 picks one channel: for plane 2, pixel 5
    // is read from byte 5 * 4 + 2 = 22.
    return plane >= 0 && plane < 4 && screens[plane] &&
           screens[plane]->processScanline(inputBuffer + plane, width, 4, line, output, outputDepth);
}
