// The halftoned planes of the page being sent, as the stream writer sees them: the writer
// takes the page's bands in page order, each once every line of it is screened, reads each
// band's planes once, before it codes them, and gives each band back once it has gone out.
// A page's planes are its channels in their order: cyan, magenta, yellow and black on a
// colour page, black alone on a gray one.
#pragma once

#include <cstdint>

// One band of every plane of the page.
struct PlaneBand {
    const uint8_t* bytes[4] = {}; // per plane: lines x planeLineBytes(); null for a band not complete
    bool blank[4] = {};           // per plane: no line of the band was written, its bytes are zero
    int32_t lines = 0;
};

class BandSource {
public:
    // Of the page: bits per halftoned pixel, bytes of a plane line, lines of a band (the last
    // may have fewer) and how many bands it has.
    virtual int32_t depth() const = 0;
    virtual int32_t planeLineBytes() const = 0;
    virtual int32_t bandLines() const = 0;
    virtual int32_t bandCount() const = 0;
    // How many bands, from the page's first, are complete. A turned page's bands complete from
    // its last: they all count once the page is whole.
    virtual int32_t completeBands() const = 0;
    virtual PlaneBand band(int32_t index) const = 0;
    // Band `index` has gone out, and every band before it: their memory may go.
    virtual void release(int32_t index) = 0;

protected:
    ~BandSource() = default;
};
