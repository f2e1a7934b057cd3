// Whole-pipeline benchmark of the filter on full pages (run through bench/pipeline/run-bench.sh).
//
//   pipeline_bench time RUNS -- COMMAND...
//       median wall seconds and peak resident KiB of RUNS runs of a command (Ghostscript).
//   pipeline_bench page NAME RASTER GS_SECONDS RUNS FILTER PPD QUALITY...
//       one table row per quality: the filter binary run RUNS times on the raster file
//       (median wall seconds, peak RSS, stream bytes), then the stages one after another on
//       one thread in this process (read, colour, adjustments, halftone, compression, write)
//       and, on the same data, JBIG-KIT encoding the same bands with the same profile and a
//       plain cmsDoTransform over the same lines.
//   pipeline_bench chain RUNS NAME PRODUCER LABEL CONSUMER [LABEL CONSUMER]...
//       the shell command PRODUCER piped into each CONSUMER in turn, RUNS rounds (the order of
//       the consumers turned by one each round, so that a busy spell of the machine does not
//       fall on one of them): one row per consumer with the median wall seconds of the pair,
//       the median CPU seconds of producer and consumer, how long the producer waited (its
//       own wall time less its CPU: blocked on the full pipe, or for a core), the consumer's
//       peak RSS and median minor page faults, and the bytes and a digest of what it wrote
//       (the job header's time stamp masked).
//   pipeline_bench noise-raster WIDTH HEIGHT PAGES
//       writes PAGES pages of WIDTH x HEIGHT CMYK noise to standard output as uncompressed
//       CUPS raster (the largest page the filter takes, as the worst a page can ask of it).
//   pipeline_bench intake [libcups]
//       reads CUPS raster from standard input as the filter does, every line of every page,
//       and does nothing with it; with "libcups", line by line through libcups with a wait
//       for input before every read, as the filter read before it had its own buffer.
#include "colour/ColourStage.h"
#include "halftone/Halftoner.h"
#include "jbig/BandCompress.h"
#include "pipeline/Pipeline.h"
#include "raster/RasterReader.h"
#include "settings/JobSettings.h"
#include "tests/jbig/JbigKit.h"
#include "tests/support/DiscardedMessages.h"
#include "tests/support/RasterFixture.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <lcms2.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern "C" const unsigned char _binary_Generic_Source_Profile_icc_start[];
extern "C" const unsigned long _binary_Generic_Source_Profile_icc_size;
extern "C" const unsigned char _binary_Printer_Profile_icc_start[];
extern "C" const unsigned long _binary_Printer_Profile_icc_size;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The stages run on this thread alone; its CPU time does not count the time spent waiting
// for a core on a busy machine.
double threadSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct ProcessRun {
    double wall = 0;
    double cpu = 0; // user and system seconds
    long maxRssKiB = 0;
    size_t outBytes = 0;
    int status = -1;
};

// Runs argv with the given environment additions; standard output is drained and counted.
ProcessRun runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    int pipeFd[2];
    ProcessRun r;
    if (pipe(pipeFd) != 0)
        return r;
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        close(pipeFd[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipeFd[1]);
    static char buffer[1 << 16];
    ssize_t n;
    while ((n = read(pipeFd[0], buffer, sizeof buffer)) > 0)
        r.outBytes += (size_t)n;
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.wall = seconds(start);
    r.maxRssKiB = usage.ru_maxrss;
    r.cpu = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
            usage.ru_stime.tv_usec / 1e6;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct Measured {
    double wall = 0;
    double cpu = 0;
    long maxRssKiB = 0;
    size_t outBytes = 0;
    bool ok = true;
};

Measured measure(int runs, const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<double> walls, cpus;
    Measured m;
    for (int i = 0; i < runs; ++i) {
        ProcessRun r = runProcess(argv, env);
        walls.push_back(r.wall);
        cpus.push_back(r.cpu);
        m.maxRssKiB = std::max(m.maxRssKiB, r.maxRssKiB);
        m.outBytes = r.outBytes;
        m.ok = m.ok && r.status == 0;
    }
    m.wall = median(walls);
    m.cpu = median(cpus);
    return m;
}

// The colour stage and line adjustments of the pipeline, driven line by line as
// Pipeline::writeLine and sendLine drive them.
class Stage {
public:
    Stage()
    {
        mosaictest::DiscardedMessages quiet;
        JobLog log(quiet);
        colourStage.open(log);
    }
    void setPage(const cups_page_header2_t& header)
    {
        width = header.cupsWidth;
        bytesPerPixel = header.cupsBitsPerPixel / 8;
        // The pipeline's line: the page width rounded up to an even number of pixels, the
        // padding pixel paper.
        linePixels = (width + 1) & ~1u;
        buffer.assign((size_t)linePixels * bytesPerPixel, 0);
        blankAccumulator = 0;
    }
    unsigned char* line() { return buffer.data(); }
    uint32_t pixels() const { return linePixels; }
    bool colour() const { return bytesPerPixel == 4; }
    // From where the line was read into the line buffer, as the pipeline converts it.
    void convert(const unsigned char* input) { colourStage.convert(PixelFormat::Cmyk, input, buffer.data(), width); }
    // What a default job (no toner saving, no mirroring) does after conversion: the blank
    // accumulation and the line's ink bits.
    void adjust()
    {
        unsigned char any;
        lineInk = ::lineInk(buffer.data(), buffer.size(), colour() ? 4 : 1, &any);
        blankAccumulator |= any;
    }

private:
    ColourStage colourStage;
    std::vector<unsigned char> buffer;
    uint32_t width = 0;
    uint32_t linePixels = 0;
    uint32_t bytesPerPixel = 1;
    unsigned char blankAccumulator = 0;
    unsigned lineInk = 0;
};

struct Raster {
    cups_page_header2_t header{};
    std::vector<unsigned char> pixels;
    double readSeconds = 0;
};

bool readRaster(const char* path, Raster* out)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    bool ok = r && cupsRasterReadHeader2(r, &out->header);
    // The page's memory is touched before the clock starts: the filter reads into one line.
    if (ok)
        out->pixels.assign((size_t)out->header.cupsBytesPerLine * out->header.cupsHeight, 0);
    const double start = threadSeconds();
    if (ok) {
        for (unsigned y = 0; ok && y < out->header.cupsHeight; ++y)
            ok = cupsRasterReadPixels(r, out->pixels.data() + (size_t)y * out->header.cupsBytesPerLine,
                                      out->header.cupsBytesPerLine) == out->header.cupsBytesPerLine;
    }
    if (r)
        cupsRasterClose(r);
    close(fd);
    out->readSeconds = threadSeconds() - start;
    return ok;
}

struct StageSplit {
    double read = 0, colour = 0, adjust = 0, halftone = 0, compress = 0, write = 0;
    double plainCms = 0, jbigKit = 0;
    uint64_t compressedBytes = 0, kitBytes = 0;
};

StageSplit stages(const Raster& raster, const std::string& quality)
{
    StageSplit s;
    s.read = raster.readSeconds;
    const cups_page_header2_t& h = raster.header;
    const unsigned width = h.cupsWidth, height = h.cupsHeight, bpl = h.cupsBytesPerLine;
    Quality q = Quality::Fast;
    findQuality(quality.c_str(), &q);
    const unsigned depth = (unsigned)qualityInfo(q).depth;
    const unsigned bandHeight = (unsigned)qualityInfo(q).bandHeight;
    const unsigned planeBytes = (depth * width + 127) / 128 * 16;

    Stage stage;
    stage.setPage(h);
    const unsigned channels = stage.colour() ? 4 : 1;
    std::vector<unsigned char> converted(raster.pixels.size());
    double t = threadSeconds();
    for (unsigned y = 0; y < height; ++y) {
        const unsigned char* input = raster.pixels.data() + (size_t)y * bpl;
        if (stage.colour())
            stage.convert(input);
        else
            memcpy(stage.line(), input, bpl);
        memcpy(converted.data() + (size_t)y * bpl, stage.line(), bpl);
    }
    s.colour = threadSeconds() - t;

    if (stage.colour()) {
        cmsHPROFILE in = cmsOpenProfileFromMem(_binary_Generic_Source_Profile_icc_start,
                                               (cmsUInt32Number)_binary_Generic_Source_Profile_icc_size);
        cmsHPROFILE out =
            cmsOpenProfileFromMem(_binary_Printer_Profile_icc_start, (cmsUInt32Number)_binary_Printer_Profile_icc_size);
        cmsHTRANSFORM plain = cmsCreateTransform(in, TYPE_CMYK_8, out, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
        std::vector<unsigned char> line(bpl);
        t = threadSeconds();
        for (unsigned y = 0; y < height; ++y) {
            memcpy(line.data(), raster.pixels.data() + (size_t)y * bpl, bpl);
            cmsDoTransform(plain, line.data(), line.data(), width);
        }
        s.plainCms = threadSeconds() - t;
        cmsDeleteTransform(plain);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
    }

    t = threadSeconds();
    for (unsigned y = 0; y < height; ++y) {
        memcpy(stage.line(), converted.data() + (size_t)y * bpl, bpl);
        stage.adjust();
        memcpy(converted.data() + (size_t)y * bpl, stage.line(), bpl);
    }
    s.adjust = threadSeconds() - t;

    std::vector<std::vector<unsigned char>> planes(channels, std::vector<unsigned char>((size_t)planeBytes * height));
    Halftoner halftoner((int32_t)depth, channels == 4);
    t = threadSeconds();
    for (unsigned y = 0; y < height; ++y) {
        memcpy(stage.line(), converted.data() + (size_t)y * bpl, bpl);
        unsigned char* lines[4] = {};
        for (unsigned p = 0; p < channels; ++p)
            lines[p] = planes[p].data() + (size_t)y * planeBytes;
        halftoner.halftoneChunkyScanlineToPlanar(stage.line(), (int32_t)stage.pixels(), (int32_t)y, lines,
                                                 (int32_t)channels);
    }
    s.halftone = threadSeconds() - t;

    // Every band of every plane, as the filter compresses them.
    std::vector<std::vector<unsigned char>> payloads;
    std::vector<unsigned char> buffer((size_t)planeBytes * bandHeight * 4 + 65536);
    t = threadSeconds();
    for (unsigned y0 = 0; y0 < height; y0 += bandHeight) {
        const unsigned lines = std::min(bandHeight, height - y0);
        for (unsigned p = 0; p < channels; ++p) {
            uint32_t n = bnd_Compress(planes[p].data() + (size_t)y0 * planeBytes, planeBytes * lines, buffer.data(),
                                      (uint32_t)buffer.size(), planeBytes);
            payloads.emplace_back(buffer.begin(), buffer.begin() + n);
            s.compressedBytes += n;
        }
    }
    s.compress = threadSeconds() - t;

    std::vector<uint8_t> kitOut;
    t = threadSeconds();
    for (unsigned y0 = 0; y0 < height; y0 += bandHeight) {
        const unsigned lines = std::min(bandHeight, height - y0);
        for (unsigned p = 0; p < channels; ++p) {
            unsigned char* bits[1] = {planes[p].data() + (size_t)y0 * planeBytes};
            kitOut.clear();
            jbg_enc_state state;
            jbg_enc_init(
                &state, planeBytes * 8, lines, 1, bits,
                [](unsigned char* start, size_t length, void* file) {
                    auto* sink = static_cast<std::vector<uint8_t>*>(file);
                    sink->insert(sink->end(), start, start + length);
                },
                &kitOut);
            jbg_enc_options(&state, JBG_ILEAVE | JBG_SMID, JBG_LRLTWO, 256, 0, 0);
            jbg_enc_out(&state);
            jbg_enc_free(&state);
            s.kitBytes += kitOut.size();
        }
    }
    s.jbigKit = threadSeconds() - t;

    // The records as the filter writes them: one unbuffered write per record.
    int devnull = open("/dev/null", O_WRONLY);
    unsigned char header[64] = {};
    t = threadSeconds();
    bool written = write(devnull, header, 64) == 64;
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (i % channels == 0)
            written = write(devnull, header, 32) == 32 && written;
        if (!payloads[i].empty())
            written = write(devnull, payloads[i].data(), payloads[i].size()) == (ssize_t)payloads[i].size() && written;
    }
    s.write = threadSeconds() - t;
    if (!written)
        fprintf(stderr, "writing to /dev/null failed\n");
    close(devnull);
    return s;
}

int timeCommand(int argc, char** argv)
{
    if (argc < 5 || strcmp(argv[3], "--") != 0)
        return 2;
    std::vector<std::string> cmd(argv + 4, argv + argc);
    Measured m = measure(atoi(argv[2]), cmd, {});
    printf("%.3f %ld %.3f\n", m.wall, m.maxRssKiB, m.cpu);
    return m.ok ? 0 : 1;
}

int pageCommand(int argc, char** argv)
{
    if (argc < 9)
        return 2;
    const std::string name = argv[2];
    const char* rasterPath = argv[3];
    // Ghostscript's wall and CPU seconds, "wall/cpu".
    const double gsSeconds = atof(argv[4]);
    const char* slash = strchr(argv[4], '/');
    const double gsCpu = slash ? atof(slash + 1) : 0;
    const int runs = atoi(argv[5]);
    const std::string filter = argv[6];
    const std::string ppd = std::string("PPD=") + argv[7];
    // The filter runs come first, while this process is still small: a forked child's peak
    // resident size starts from its parent's.
    std::vector<Measured> filterRuns;
    for (int q = 8; q < argc; ++q)
        filterRuns.push_back(
            measure(runs, {filter, "1", "bench", name, "1", std::string("Gradiation=") + argv[q], rasterPath}, {ppd}));
    Raster raster;
    if (!readRaster(rasterPath, &raster)) {
        fprintf(stderr, "cannot read %s\n", rasterPath);
        return 1;
    }
    bool ok = true;
    for (int q = 8; q < argc; ++q) {
        const std::string quality = argv[q];
        const Measured& m = filterRuns[q - 8];
        // The stage split is taken as the median of a few runs of each stage.
        std::vector<StageSplit> splits;
        for (int i = 0; i < std::max(1, std::min(runs, 3)); ++i)
            splits.push_back(stages(raster, quality));
        auto med = [&](double StageSplit::*field) {
            std::vector<double> v;
            for (const StageSplit& s : splits)
                v.push_back(s.*field);
            return median(v);
        };
        const StageSplit& s0 = splits[0];
        const double colour = med(&StageSplit::colour), plain = med(&StageSplit::plainCms);
        const double compress = med(&StageSplit::compress), kit = med(&StageSplit::jbigKit);
        printf("| %-16s | %-8s | %6.3f | %6.3f | %6.3f | %6.3f | %5.2f | %9zu | %6.1f | %5.3f %5.3f %5.3f %5.3f %5.3f "
               "%5.3f | %5.2f | %6.1f | %5.2f |%s\n",
               name.c_str(), quality.c_str(), m.wall, m.cpu, gsSeconds, gsCpu, gsSeconds > 0 ? m.wall / gsSeconds : 0.0,
               m.outBytes, m.maxRssKiB / 1024.0, med(&StageSplit::read), colour, med(&StageSplit::adjust),
               med(&StageSplit::halftone), compress, med(&StageSplit::write), colour > 0 ? plain / colour : 0.0,
               compress > 0 ? kit / compress : 0.0, s0.compressedBytes ? (double)s0.kitBytes / s0.compressedBytes : 0.0,
               m.ok ? "" : " FAILED");
        fflush(stdout);
        ok = ok && m.ok;
    }
    return ok ? 0 : 1;
}

// ---- Producer piped into consumer ----

// FNV-1a over a stream whose first bytes are held until the job header's time stamp (offset
// 20 of the "GDIJ" record, after the keep-alive's leading null commands) can be masked.
class StreamDigest {
public:
    void add(const unsigned char* bytes, size_t n)
    {
        total += n;
        while (n > 0 && prefix.size() < kPrefix) {
            prefix.push_back(*bytes++);
            --n;
        }
        if (prefix.size() == kPrefix)
            flushPrefix();
        mix(bytes, n);
    }
    uint64_t finish()
    {
        flushPrefix();
        return hash;
    }
    uint64_t bytes() const { return total; }

private:
    static constexpr size_t kPrefix = 4096;
    void flushPrefix()
    {
        if (prefixDone)
            return;
        prefixDone = true;
        const std::string text(prefix.begin(), prefix.end());
        const size_t job = text.find("GDIJ");
        if (job != std::string::npos && job + 24 <= prefix.size())
            memset(&prefix[job + 20], 0, 4);
        mix(prefix.data(), prefix.size());
    }
    void mix(const unsigned char* bytes, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    std::vector<unsigned char> prefix;
    bool prefixDone = false;
    uint64_t hash = 0xcbf29ce484222325ull;
    uint64_t total = 0;
};

double cpuSeconds(const struct rusage& u)
{
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Runs `command` through the shell in place of a forked child whose standard input and
// output are `in` and `out` (-1: left as they are); standard error goes to /dev/null.
pid_t spawnShell(const std::string& command, int in, int out, const std::vector<int>& closeInChild)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (in >= 0)
        dup2(in, 0);
    if (out >= 0)
        dup2(out, 1);
    for (int fd : closeInChild)
        close(fd);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0)
        dup2(devnull, 2);
    const std::string line = "exec " + command;
    execl("/bin/sh", "sh", "-c", line.c_str(), (char*)nullptr);
    _exit(127);
}

struct ChainRun {
    // producerWaited: the producer's own wall time less its CPU time: the time it was blocked
    // on the full pipe, held back by the consumer, and the time it waited for a core.
    double wall = 0, producerCpu = 0, producerWaited = 0, consumerCpu = 0;
    long consumerRssKiB = 0;
    double consumerFaults = 0; // minor page faults
    uint64_t bytes = 0, digest = 0;
    bool ok = false;
};

ChainRun runChain(const std::string& producer, const std::string& consumer)
{
    ChainRun r;
    int link[2], out[2];
    if (pipe(link) != 0)
        return r;
    if (pipe(out) != 0) {
        close(link[0]);
        close(link[1]);
        return r;
    }
    const auto start = Clock::now();
    const std::vector<int> all = {link[0], link[1], out[0], out[1]};
    const pid_t p = spawnShell(producer, -1, link[1], all);
    const pid_t c = spawnShell(consumer, link[0], out[1], all);
    close(link[0]);
    close(link[1]);
    close(out[1]);
    // The producer is reaped the moment it ends, while the consumer's output is still read.
    struct rusage pu {};
    int ps = 0;
    double producerWall = 0;
    std::thread reaper([&] {
        if (p > 0)
            wait4(p, &ps, 0, &pu);
        producerWall = seconds(start);
    });
    StreamDigest digest;
    static unsigned char buffer[1 << 16];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        digest.add(buffer, (size_t)n);
    close(out[0]);
    int cs = 0;
    struct rusage cu {};
    if (c > 0)
        wait4(c, &cs, 0, &cu);
    r.wall = seconds(start);
    reaper.join();
    r.producerCpu = cpuSeconds(pu);
    r.producerWaited = std::max(0.0, producerWall - r.producerCpu);
    r.consumerCpu = cpuSeconds(cu);
    r.consumerRssKiB = cu.ru_maxrss;
    r.consumerFaults = (double)cu.ru_minflt;
    r.bytes = digest.bytes();
    r.digest = digest.finish();
    r.ok = p > 0 && c > 0 && WIFEXITED(ps) && WEXITSTATUS(ps) == 0 && WIFEXITED(cs) && WEXITSTATUS(cs) == 0;
    return r;
}

int chainCommand(int argc, char** argv)
{
    if (argc < 7 || (argc - 5) % 2 != 0)
        return 2;
    const int runs = atoi(argv[2]);
    const std::string name = argv[3];
    const std::string producer = argv[4];
    const size_t consumers = (size_t)(argc - 5) / 2;
    std::vector<std::vector<ChainRun>> results(consumers);
    for (int round = 0; round < runs; ++round)
        for (size_t k = 0; k < consumers; ++k) {
            const size_t i = (k + (size_t)round) % consumers;
            results[i].push_back(runChain(producer, argv[6 + 2 * i]));
        }
    bool ok = true;
    double firstWall = 0;
    for (size_t i = 0; i < consumers; ++i) {
        std::vector<double> walls, pcpu, pwaited, ccpu, faults;
        long rss = 0;
        bool same = true, good = true;
        for (const ChainRun& r : results[i]) {
            walls.push_back(r.wall);
            pcpu.push_back(r.producerCpu);
            pwaited.push_back(r.producerWaited);
            ccpu.push_back(r.consumerCpu);
            faults.push_back(r.consumerFaults);
            rss = std::max(rss, r.consumerRssKiB);
            same = same && r.digest == results[i][0].digest && r.bytes == results[i][0].bytes;
            good = good && r.ok;
        }
        const double wall = median(walls);
        if (i == 0)
            firstWall = wall;
        printf("| %-12s | %-24s | %6.2f | %6.2f | %6.2f | %6.2f | %6.2f | %5.2f | %6.1f | %8.0f | %10llu | %016llx "
               "|%s%s\n",
               name.c_str(), argv[5 + 2 * i], wall, *std::min_element(walls.begin(), walls.end()), median(pcpu),
               median(pwaited), median(ccpu), firstWall > 0 ? wall / firstWall : 0.0, rss / 1024.0, median(faults),
               (unsigned long long)results[i][0].bytes, (unsigned long long)results[i][0].digest, good ? "" : " FAILED",
               same ? "" : " OUTPUT VARIES");
        fflush(stdout);
        ok = ok && good && same;
    }
    return ok ? 0 : 1;
}

// ---- Raster intake alone ----

struct NeverStop : RasterReader::Waiting {
    bool stopped() override { return false; }
    bool idle() override { return true; }
};

// The filter's read callback before it had a buffer of its own: a wait for input, then one
// read of what libcups asked for.
ssize_t readAsBefore(void* context, unsigned char* buffer, size_t length)
{
    const int fd = *static_cast<int*>(context);
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 25) <= 0)
            continue;
        const ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

int intakeCommand(int argc, char** argv)
{
    const bool before = argc >= 3 && strcmp(argv[2], "libcups") == 0;
    int fd = 0;
    NeverStop waiting;
    RasterReader reader(fd, waiting);
    cups_raster_t* raster = before ? cupsRasterOpenIO(readAsBefore, &fd, CUPS_RASTER_READ) : nullptr;
    if (before ? !raster : !reader.open())
        return 1;
    cups_page_header2_t header;
    std::vector<unsigned char> spare;
    unsigned char sum = 0;
    uint64_t lines = 0;
    while (before ? cupsRasterReadHeader2(raster, &header) != 0 : reader.readHeader(&header)) {
        spare.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y, ++lines) {
            const unsigned char* line = nullptr;
            if (before)
                line = cupsRasterReadPixels(raster, spare.data(), header.cupsBytesPerLine) == header.cupsBytesPerLine
                           ? spare.data()
                           : nullptr;
            else
                line = reader.readLine(spare.data());
            if (!line)
                return 1;
            // One byte of every line is looked at, as a consumer that uses the line would.
            sum ^= line[y % header.cupsBytesPerLine];
        }
    }
    if (raster)
        cupsRasterClose(raster);
    fprintf(stderr, "%llu lines, %u\n", (unsigned long long)lines, sum);
    return 0;
}

// ---- The largest page, as noise ----

int noiseRasterCommand(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    cups_page_header2_t h = mosaictest::pageHeader((unsigned)atoi(argv[2]), (unsigned)atoi(argv[3]), 4, "A3");
    h.PageSize[0] = h.cupsWidth * 72 / 600;
    h.PageSize[1] = h.cupsHeight * 72 / 600;
    cups_raster_t* r = cupsRasterOpen(1, CUPS_RASTER_WRITE);
    std::vector<unsigned char> line((h.cupsBytesPerLine + 7) / 8 * 8);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    bool ok = r != nullptr;
    for (int page = 0; ok && page < atoi(argv[4]); ++page) {
        ok = cupsRasterWriteHeader2(r, &h) != 0;
        for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
            for (size_t i = 0; i < line.size(); i += 8) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                memcpy(&line[i], &seed, 8);
            }
            ok = cupsRasterWritePixels(r, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    if (r)
        cupsRasterClose(r);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "time") == 0)
        return timeCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "page") == 0)
        return pageCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "chain") == 0)
        return chainCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "intake") == 0)
        return intakeCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "noise-raster") == 0)
        return noiseRasterCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "chain-header") == 0) {
        printf(
            "| document | consumer | wall s | best wall s | producer CPU s | producer waited s | consumer CPU s | wall "
            "/ first row | consumer peak RSS MiB | consumer minor faults | consumer output bytes | output digest |\n");
        printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "header") == 0) {
        printf("| page             | quality  | filter s | filter CPU s | gs s | gs CPU s | filter/gs | stream bytes | "
               "peak RSS MiB | read colour adjust halftone compress write (CPU s, one thread) | plain cms / colour | "
               "JBIG-KIT s / ours | JBIG-KIT bytes / ours |\n");
        printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        return 0;
    }
    fprintf(
        stderr,
        "usage: pipeline_bench header | time RUNS -- CMD... | page NAME RASTER GS_SECONDS RUNS FILTER PPD QUALITY...\n"
        "       | chain-header | chain RUNS NAME PRODUCER LABEL CONSUMER... | intake [libcups]\n"
        "       | noise-raster WIDTH HEIGHT PAGES\n");
    return 2;
}
