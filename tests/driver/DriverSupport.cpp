#include "tests/driver/DriverSupport.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace drivertest {

OpenTempDir::OpenTempDir()
{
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
    image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    png->width = image.width;
    png->height = image.height;
    png->channels = gray ? 1 : 3;
    png->pixels.resize(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, png->pixels.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

} // namespace drivertest
