// A job's first page as the printer received it, for the owner to see what printed: the bytes
// on their way to the device are copied until the document's first page has gone whole, and
// that page is then decoded and drawn small, as its toner lies on the paper.
#pragma once

#include "util/JobContext.h"

#include <atomic>
#include <string>
#include <vector>

class JobPreview : public OutputSink {
public:
    explicit JobPreview(OutputSink& device) : device(device) {}
    bool write(const void* data, size_t length, const CancelToken& cancel) override;
    // A page has gone whole (page 1 is the document's first): nothing more is copied after it.
    void pagePrinted(unsigned page);
    // Writes the first page as a PNG at `path`, its longer side at most kPixels. False, with
    // `error`, when the first page did not go whole or its copy could not be drawn.
    bool draw(const std::string& path, std::string* error) const;

    static constexpr unsigned kPixels = 600;
    // A first page whose stream is larger than this (a photograph on the largest paper) is not
    // copied: it would more than double the job's memory.
    static constexpr size_t kMaxCopy = 32u << 20;

private:
    OutputSink& device;
    // Written by whichever thread writes the stream (the job's, or its keep-alive's, one at a
    // time); pagePrinted() comes from the job's thread.
    std::vector<unsigned char> copy;
    bool tooLarge = false;
    std::atomic<bool> firstPageGone{false};
};
