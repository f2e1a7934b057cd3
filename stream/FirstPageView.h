// A look at the job's first page as the stream writer sends it: its layout, then each band's
// halftoned planes in page order, once the band has gone out or into a held front side. For
// a front end that shows what printed; the writer calls it on its own thread, one call at a
// time.
#pragma once

#include "stream/BandSource.h"

#include <cstdint>

class FirstPageView {
public:
    // `width` pixels of each line are on the paper; a plane's lines run on to planeLineBytes.
    virtual void startPage(int32_t depth, int32_t planeLineBytes, int32_t planes, uint32_t width, uint32_t lines) = 0;
    virtual void band(const PlaneBand& band) = 0;

protected:
    ~FirstPageView() = default;
};
