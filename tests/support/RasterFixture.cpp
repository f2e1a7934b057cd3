/*
 * Builds raster files for tests and runs programs on them, collecting all they write. A page is a
 * header plus a fill callback; writeRaster and pagePixels call that callback line by line on
 * zeroed memory, so the file and the expected pixels agree. runFilter only puts a queue name in
 * front and passes on to runProcess, which forks, sets up the child's streams and environment, and
 * drains both pipes before it reaps the child.
 */
#include "tests/support/RasterFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mosaictest {

cups_page_header2_t pageHeader(unsigned width, unsigned height, unsigned channels, const char* mediaClass,
                               const char* mediaType)
{
    cups_page_header2_t h;
    // Every field not set below stays zero, so a test changes just the ones it cares about.
    memset(&h, 0, sizeof h);
    snprintf(h.MediaClass, sizeof h.MediaClass, "%s", mediaClass);
    snprintf(h.MediaType, sizeof h.MediaType, "%s", mediaType);
    h.HWResolution[0] = h.HWResolution[1] = 600;
    // In points of 1/72 inch: 595 x 842 is A4, whatever width and height in pixels the caller asks
    // for.
    h.PageSize[0] = 595;
    h.PageSize[1] = 842;
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8 * channels;
    h.cupsBytesPerLine = width * channels;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = channels == 4 ? CUPS_CSPACE_CMYK : CUPS_CSPACE_K;
    h.cupsNumColors = channels;
    return h;
}

void writeRaster(const std::string& path, const std::vector<Page>& pages, long truncateTo, cups_mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    cups_raster_t* r = cupsRasterOpen(fd, mode);
    for (const Page& page : pages) {
        cups_page_header2_t h = page.header;
        cupsRasterWriteHeader2(r, &h);
        // At least one byte, so that fill gets a valid pointer even when the header claims empty
        // lines.
        std::vector<unsigned char> line(h.cupsBytesPerLine ? h.cupsBytesPerLine : 1);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            // Cleared for each line, so a fill that sets only some pixels does not inherit the
            // rest from the line before.
            std::fill(line.begin(), line.end(), 0);
            if (page.fill)
                page.fill(y, line.data());
            cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine);
        }
    }
    cupsRasterClose(r);
    close(fd);
    // The cut comes after the stream is closed, since closing may still write buffered data. A
    // length of 0 leaves an empty file; a negative one skips the cut.
    if (truncateTo >= 0 && truncate(path.c_str(), truncateTo) != 0)
        throw std::runtime_error("cannot truncate " + path);
}

std::vector<unsigned char> pagePixels(const Page& page)
{
    const cups_page_header2_t& h = page.header;
    // Widened before multiplying, because both factors are 32-bit and a damaged or huge header
    // could overflow the product.
    std::vector<unsigned char> pixels((size_t)h.cupsBytesPerLine * h.cupsHeight);
    if (page.fill)
        for (unsigned y = 0; y < h.cupsHeight; ++y)
            page.fill(y, pixels.data() + (size_t)y * h.cupsBytesPerLine);
    return pixels;
}

TempDir::TempDir(const char* base)
{
    if (!base)
        base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. An empty base goes straight to /tmp, without a look at
    // TMPDIR.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/mosaic-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer that
    // ends in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path = buf.data();
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf '" + path + "'";
    // Only reported: an exception leaving a destructor would end the whole test program.
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", path.c_str());
}

std::vector<std::string> TempDir::entries() const
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

FilterRun runFilter(const std::string& binary, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& stdinPath)
{
    // CUPS passes the queue name as argv[0], so the caller's arguments start at the job number.
    std::vector<std::string> argv = {"mosaic-test-queue"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(binary, argv, env, stdinPath);
}

FilterRun runProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& stdinPath)
{
    int out[2], err[2];
    if (pipe(out) || pipe(err))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        // These hold pointers into args, env and environ, which stay valid until exec replaces the
        // process.
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Given entries replace inherited ones of the same name; a bare NAME removes it.
        auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
        for (char** e = environ; *e; ++e) {
            bool replaced = false;
            for (const std::string& given : env)
                replaced = replaced || nameOf(given) == nameOf(*e);
            if (!replaced)
                envp.push_back(*e);
        }
        for (const std::string& e : env)
            if (e.find('=') != std::string::npos)
                envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execvpe(program.c_str(), argv.data(), envp.data());
        // Reached only when exec fails; the caller then sees status 127, the value shells use for
        // a command that was not found.
        _exit(127);
    }
    // The parent has to give up its copies of the write ends, or read would never report the end
    // of the data and the loop below would not finish.
    close(out[1]);
    close(err[1]);
    // Read both pipes as data arrives, so that neither can fill up and stall the filter.
    FilterRun run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll ignores a descriptor of -1, which marks a finished pipe. A hang-up still leads
            // to a read, because data may remain in the pipe; only a read of 0 bytes or a real
            // error closes it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int st = 0;
    // Waiting comes after the pipes are drained: a child blocked on a full pipe would never exit.
    waitpid(pid, &st, 0);
    if (WIFEXITED(st))
        run.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        run.signal = WTERMSIG(st);
    return run;
}

} // namespace mosaictest
