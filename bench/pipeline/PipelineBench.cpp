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
#include "colour/ColourStage.h"
#include "halftone/Halftoner.h"
#include "jbig/BandCompress.h"
#include "pipeline/JobSettings.h"
#include "pipeline/Pipeline.h"
#include "tests/jbig/JbigKit.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <lcms2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    Stage() { colourStage.open(); }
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
    void convert() { colourStage.convert(PixelFormat::Cmyk, buffer.data(), buffer.data(), width); }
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
        memcpy(stage.line(), raster.pixels.data() + (size_t)y * bpl, bpl);
        if (stage.colour())
            stage.convert();
        memcpy(converted.data() + (size_t)y * bpl, stage.line(), bpl);
    }
    s.colour = threadSeconds() - t;

    if (stage.colour()) {
        cmsHPROFILE in = cmsOpenProfileFromMem(_binary_Generic_Source_Profile_icc_start,
                                               (cmsUInt32Number)_binary_Generic_Source_Profile_icc_size);
        cmsHPROFILE out = cmsOpenProfileFromMem(_binary_Printer_Profile_icc_start,
                                                (cmsUInt32Number)_binary_Printer_Profile_icc_size);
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
        printf("| %-16s | %-8s | %6.3f | %6.3f | %6.3f | %6.3f | %5.2f | %9zu | %6.1f | %5.3f %5.3f %5.3f %5.3f %5.3f %5.3f | %5.2f | %6.1f | %5.2f |%s\n",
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

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "time") == 0)
        return timeCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "page") == 0)
        return pageCommand(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "header") == 0) {
        printf("| page             | quality  | filter s | filter CPU s | gs s | gs CPU s | filter/gs | stream bytes | peak RSS MiB | read colour adjust halftone compress write (CPU s, one thread) | plain cms / colour | JBIG-KIT s / ours | JBIG-KIT bytes / ours |\n");
        printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        return 0;
    }
    fprintf(stderr, "usage: pipeline_bench header | time RUNS -- CMD... | page NAME RASTER GS_SECONDS RUNS FILTER PPD QUALITY...\n");
    return 2;
}
