#include "tests/driver/DriverSupport.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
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
    char outName[] = "/tmp/mosaic-run-out-XXXXXX";
    char errName[] = "/tmp/mosaic-run-err-XXXXXX";
    const int outFd = mkstemp(outName), errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0)
        throw std::runtime_error("cannot make output files");
    Result result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st))
        result.status = WEXITSTATUS(st);
    close(outFd);
    close(errFd);
    result.out = readFile(outName);
    result.err = readFile(errName);
    unlink(outName);
    unlink(errName);
    return result;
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
