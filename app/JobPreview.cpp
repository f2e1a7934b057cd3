#include "app/JobPreview.h"

#include "inspect/PageRenderer.h"
#include "records/PrinterRecords.h"

#include <cstdio>

constexpr unsigned JobPreview::kPixels;
constexpr size_t JobPreview::kMaxCopy;

bool JobPreview::write(const void* data, size_t length, const CancelToken& cancel)
{
    if (!tooLarge && !firstPageGone.load(std::memory_order_acquire)) {
        if (copy.size() + length > kMaxCopy) {
            tooLarge = true;
            std::vector<unsigned char>().swap(copy);
        } else {
            const unsigned char* bytes = static_cast<const unsigned char*>(data);
            copy.insert(copy.end(), bytes, bytes + length);
        }
    }
    return device.write(data, length, cancel);
}

void JobPreview::pagePrinted(unsigned page)
{
    if (page == 1)
        firstPageGone.store(true, std::memory_order_release);
}

bool JobPreview::draw(const std::string& path, std::string* error) const
{
    if (tooLarge) {
        *error = "its first page is larger than the copy kept for a preview";
        return false;
    }
    if (!firstPageGone) {
        *error = "its first page did not print whole";
        return false;
    }
    // The copy ends after the first page, without the rest of the job or its end: the reader
    // stops there, with every page before it read.
    inspect::StreamLayout layout;
    inspect::Fault fault;
    inspect::readStream(copy.data(), copy.size(), &layout, &fault);
    // A two-sided job sends each sheet's back side first; the page header numbers its sides.
    const unsigned number = pageNumberForIndex(layout.job.duplex(), 0);
    size_t index = 0;
    while (index < layout.pages.size() && !(layout.pages[index].complete() && layout.pages[index].pageNumber == number))
        ++index;
    if (index == layout.pages.size()) {
        *error = "its first page could not be read back: " + fault.what;
        return false;
    }
    const inspect::PageInfo& page = layout.pages[index];
    const unsigned width = layout.job.depth ? page.planeLineBits / layout.job.depth : page.planeLineBits;
    const unsigned longer = width > page.lines ? width : page.lines;
    inspect::RenderOptions options;
    options.shrink = (longer + kPixels - 1) / kPixels;
    // Drawn under a name of its own and then renamed, so that nobody reads a half-written
    // picture.
    std::vector<std::string> written;
    if (!inspect::renderPage(copy.data(), layout, index, path + ".part", options, &written, &fault)) {
        *error = "its first page could not be drawn: " + fault.what;
        return false;
    }
    if (rename(written.front().c_str(), path.c_str()) != 0) {
        *error = "the preview could not be kept: " + path;
        remove(written.front().c_str());
        return false;
    }
    return true;
}
