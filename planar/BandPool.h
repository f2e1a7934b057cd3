// Band memory that a job keeps from page to page. A page's band store takes a buffer when a
// band is started and gives it back once the band has been sent, so the bands after it, of
// the same page and of the pages that follow, are written into memory this process has
// touched already instead of into fresh pages, each of which costs a page fault. There are
// only ever as many buffers as bands were in use at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class BandPool {
public:
    BandPool() = default;
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Bands of `bytes` bytes from now on; buffers kept for smaller bands are freed. Only
    // while no buffer is taken. False when memory runs out.
    bool fit(size_t bytes);
    // The band bytes last fitted.
    size_t bandBytes() const { return bytes; }
    // A buffer whose first `bytes` (as fitted) are zero; null when memory runs out.
    uint8_t* take();
    // Gives back a buffer that take() answered; it is kept for the next band.
    void give(uint8_t* buffer);

    // A band's worth of zeros, for bands that hold no buffer; never written.
    const uint8_t* zeros() const { return zeroBlock; }

    // Buffers made since the pool began: it grows only when more bands are in use at once
    // than ever before, or when bands grow.
    size_t made() const { return madeCount; }

private:
    void freeKept();

    std::vector<uint8_t*> kept;
    uint8_t* zeroBlock = nullptr;
    size_t capacity = 0; // bytes of every buffer made since the last growth
    size_t bytes = 0;    // bytes zeroed for a band
    size_t out = 0;      // buffers taken and not yet given back
    size_t madeCount = 0;
};
