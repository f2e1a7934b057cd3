/*
 * Helpers with which the driver tests run programs, lay out folders and files, and read streams
 * and PNG images back. Failures surface in three ways: the temporary folder and writeFile throw,
 * makeServerBin raises gtest assertions, and the readers and findProgram answer through their
 * return values. makeServerBin does its work through run, so each step is an external command
 * whose exit status is checked before the next.
 */
#include "tests/driver/DriverSupport.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace drivertest {

OpenTempDir::OpenTempDir()
{
    // The base class has already made the folder when this body runs; chmod, unlike a mode given
    // at creation, is not cut down by the umask.
    if (chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot open " + path + " to other users");
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    // argv must not be empty: its first entry names the program and is also passed on as the
    // child's argv[0].
    return mosaictest::runProcess(argv[0], argv, env);
}

ReadStream readStreamFile(const std::string& path)
{
    ReadStream s;
    s.bytes = readFile(path);
    s.ok = inspect::readStream(reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size(), &s.layout,
                               &s.fault);
    return s;
}

double Png::darkness(unsigned x, unsigned y, unsigned w, unsigned h) const
{
    double sum = 0;
    size_t n = 0;
    // The window is clipped to the image, and n counts only the samples read. One RGB pixel 255,
    // 0, 0 gives 510 / (255 * 3), about 0.67; a window wholly outside gives 0, like white.
    for (unsigned yy = y; yy < y + h && yy < height; ++yy) {
        for (unsigned xx = x; xx < x + w && xx < width; ++xx) {
            for (unsigned c = 0; c < channels; ++c, ++n)
                sum += 255 - pixels[(static_cast<size_t>(yy) * width + xx) * channels + c];
        }
    }
    return n ? sum / (255.0 * n) : 0;
}

bool readPng(const std::string& path, Png* png)
{
    png_image image;
    memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    const bool gray = !(image.format & PNG_FORMAT_FLAG_COLOR);
    // Setting the format asks libpng to convert to 8-bit samples. It must come before
    // PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    png->width = image.width;
    png->height = image.height;
    png->channels = gray ? 1 : 3;
    png->pixels.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, png->pixels.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

const std::string kPpd = std::string(MOSAIC_SOURCE_DIR) + "/ppd/mosaicPrint.ppd";

std::string firstLine(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

// Finds a program in PATH or in the sbin folders, where cupsd and cupsfilter live.
std::string findProgram(const std::string& name)
{
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "") + ":/usr/sbin:/sbin:/usr/local/sbin";
    // "/a::/b" is cut at 0, 3 and 4; the empty entry at 3 is skipped, as is the one an unset PATH
    // leaves. After the last entry start is size + 1, which ends the loop.
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// A CUPS server folder for the test: the system's filters by link, ours as a root-owned
// copy with mode 0755 (cupsd and cupsfilter refuse anything else when run as root), and
// daemon/cups-exec, through which cupsd starts every filter.
void makeServerBin(const std::string& bin)
{
    const std::string system = firstLine(run({"cups-config", "--serverbin"}).out);
    ASSERT_FALSE(system.empty());
    ASSERT_EQ(run({"mkdir", "-p", bin + "/filter", bin + "/daemon", bin + "/backend"}).status, 0);
    ASSERT_EQ(run({"sh", "-c", "ln -s \"$0\"/filter/* \"$1\"/filter/", system, bin}).status, 0);
    for (const char* daemon : {"cups-exec", "cups-driverd"})
        ASSERT_EQ(run({"ln", "-s", system + "/daemon/" + daemon, bin + "/daemon/" + daemon}).status, 0);
    // The system's backends, for queues on ipp:, socket: and usb: devices.
    ASSERT_EQ(run({"sh", "-c", "ln -s \"$0\"/backend/* \"$1\"/backend/", system, bin}).status, 0);
    // The wildcard may have linked installed filters of these names, so the links go before our
    // copies are put in; -f accepts that there are none.
    ASSERT_EQ(run({"rm", "-f", bin + "/filter/mosaicPrint", bin + "/filter/mosaicCommand"}).status, 0);
    ASSERT_EQ(run({"install", "-m", "755", MOSAIC_FILTER_BIN, bin + "/filter/mosaicPrint"}).status, 0);
    ASSERT_EQ(run({"install", "-m", "755", MOSAIC_COMMAND_BIN, bin + "/filter/mosaicCommand"}).status, 0);
}

} // namespace drivertest
