// The largest page the filter accepts (16,352 x 65,535 pixels, CMYK, Fine, duplex) must print
// within bounded memory, address space and temporary disk: every buffer grows with what the
// page really needs, not with what its header could ask for.
#include "tests/robustness/JobChecks.h"
#include "tests/support/RasterFixture.h"

#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kWidth = 16352, kHeight = 65535;
constexpr unsigned kInkFrom = 30000, kInkLines = 300; // a stripe of noise, the rest white

ssize_t writeAll(void* fd, unsigned char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(*static_cast<int*>(fd), data + done, length - done);
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return (ssize_t)length;
}

// Two pages of the largest size as compressed raster (white lines cost next to nothing).
void writePages(int fd)
{
    cups_raster_t* r = cupsRasterOpenIO(writeAll, &fd, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t h = mosaictest::pageHeader(kWidth, kHeight, 4, "A3");
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int page = 0; page < 2 && cupsRasterWriteHeader2(r, &h); ++page)
        for (unsigned y = 0; y < kHeight; ++y) {
            const bool ink = y >= kInkFrom && y < kInkFrom + kInkLines;
            for (size_t i = 0; i < line.size(); i += 8) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                const uint64_t v = ink ? seed : 0;
                memcpy(line.data() + i, &v, std::min<size_t>(8, line.size() - i));
            }
            if (cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
                break;
        }
    cupsRasterClose(r);
}

struct LimitedRun {
    int status = -1;
    long maxRssKiB = 0;
    std::string out, err;
};

// The filter with its address space limited, fed through a pipe.
LimitedRun runLimited(const std::string& tmpdir, rlim_t addressSpace)
{
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC) | pipe2(out, O_CLOEXEC) | pipe2(err, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setenv("PPD", MOSAIC_TEST_DATA "/minimal.ppd", 1);
        setenv("TMPDIR", tmpdir.c_str(), 1);
        struct rlimit limit = {addressSpace, addressSpace};
        setrlimit(RLIMIT_AS, &limit);
        execl(MOSAIC_FILTER_BIN, "q", "1", "u", "t", "1", "Gradiation=Fine Duplex=DuplexNoTumble", (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    LimitedRun run;
    std::thread feeder([&] {
        writePages(in[1]);
        close(in[1]);
    });
    std::thread errors([&] {
        char buf[4096];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
            run.err.append(buf, (size_t)n);
    });
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        run.out.append(buf, (size_t)n);
    feeder.join();
    errors.join();
    close(out[0]);
    close(err[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKiB = usage.ru_maxrss;
    return run;
}

} // namespace

TEST(LargestPage, PrintsWithinBoundedMemoryAndTemporaryDisk)
{
#ifdef MOSAIC_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
    ::signal(SIGPIPE, SIG_IGN);
    mosaictest::TempDir dir;
    const std::string mnt = dir.file("tmp");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // 64 MiB of temporary disk: the stripe's bands, not the page's 2 GiB of planes.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // The four planes of a page are mapped whole (2.1 GiB of address space); everything
    // else must stay small. Buffers sized by the page's header would need many GiB.
    const LimitedRun run = runLimited(mnt, (rlim_t)3 << 30);
    DIR* d = opendir(mnt.c_str());
    int left = 0;
    while (dirent* e = d ? readdir(d) : nullptr)
        left += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
    if (d)
        closedir(d);
    umount(mnt.c_str());
    RecordProperty("largest_page_peak_rss_kib", (int)run.maxRssKiB);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(robust::endsComplete(run.out));
    EXPECT_EQ(robust::printedPages(run.out), 2u);
    EXPECT_LT(run.maxRssKiB, 96 * 1024) << "peak resident memory";
    EXPECT_EQ(left, 0) << "files left in the temporary folder";
}
