/*
 * Keeps a running estimate of the toner used from each cartridge, turns it into a percentage left
 * and stores it as a small text file. update() is the way to change the file: under a lock it
 * reads the levels, lets the caller's function change them, writes a new file and renames it over
 * the old one. text() and parse() must agree on the line format, one line per toner with keyword,
 * area and yield. A file that is absent or refused by parse() counts as a fresh object.
 */
#include "supplies/TonerLevels.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A4, the page yields are stated for.
constexpr double kA4Area = 210.0 * 297.0;
constexpr double kYieldCoverage = 0.05;
constexpr unsigned kMaxYield = 1000000;

struct TonerNames {
    const char* name;
    const char* keyword;
};
// Indexed by Toner, so the rows must stay in the order of its values. The keywords are also what
// the levels file holds: changing one makes parse() refuse existing files.
constexpr TonerNames kNames[kTonerCount] = {
    {"Cyan Toner", "cyan"},
    {"Magenta Toner", "magenta"},
    {"Yellow Toner", "yellow"},
    {"Black Toner", "black"},
};

// The leading # makes parse() skip this line.
const char kHeader[] = "# mosaicPrint toner estimates: toner used since each cartridge was new (mm2 of full cover), "
                       "cartridge yield (A4 pages at 5 % cover)\n";

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)got);
    return text;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += (size_t)put;
    }
    return true;
}

// Reads errno, so call it before anything else, such as close(), can change it.
std::string failure(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + strerror(errno);
}

} // namespace

// Before C++17 a static constexpr array needs this definition outside the class as well.
constexpr unsigned TonerLevels::kDefaultYield[kTonerCount];

bool TonerLevels::setYield(Toner toner, unsigned pages)
{
    if (pages == 0 || pages > kMaxYield)
        return false;
    yields[toner] = pages;
    return true;
}

bool TonerLevels::setYieldFrom(Toner toner, const char* text)
{
    char* end = nullptr;
    const unsigned long pages = strtoul(text, &end, 10);
    // Refuses text without digits or with anything after them. The range is checked before the
    // cast, which could otherwise cut a huge number down to an acceptable one.
    return end != text && *end == '\0' && pages <= kMaxYield && setYield(toner, (unsigned)pages);
}

void TonerLevels::add(const TonerUse& use)
{
    for (int t = 0; t < kTonerCount; ++t)
        used[t] += use.covered[t];
}

// A yield of 1000 pages holds 1000 x 0.05 x 62370 = 3118500 mm2. With 3115000 used, about 0.11 %
// is left, and rounding up gives 1: zero appears only when the estimate is used up.
int TonerLevels::percent(Toner toner) const
{
    const double holds = yields[toner] * kYieldCoverage * kA4Area;
    const double left = 100.0 * (1.0 - used[toner] / holds);
    if (left <= 0)
        return 0;
    return left >= 100 ? 100 : (int)std::ceil(left);
}

std::string TonerLevels::text() const
{
    std::string text = kHeader;
    char line[128];
    for (int t = 0; t < kTonerCount; ++t) {
        snprintf(line, sizeof line, "%s %.3f %u\n", kNames[t].keyword, used[t], yields[t]);
        text += line;
    }
    return text;
}

bool TonerLevels::parse(const std::string& text)
{
    // Filled aside and copied at the end, so a refused text leaves this object as it was.
    TonerLevels parsed;
    bool seen[kTonerCount] = {};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        char keyword[16];
        double area;
        unsigned yield;
        char rest;
        Toner toner;
        // Exactly three conversions are wanted: a fourth means something follows the yield, as in
        // "black 12.500 1000 x". findToner() must come before `seen[toner]`, since it is what sets
        // `toner`.
        if (sscanf(line.c_str(), "%15s %lf %u %c", keyword, &area, &yield, &rest) != 3 || !findToner(keyword, &toner) ||
            seen[toner] || !std::isfinite(area) || area < 0 || !parsed.setYield(toner, yield))
            return false;
        parsed.used[toner] = area;
        seen[toner] = true;
    }
    // Every toner needs its line, so an empty or cut-off file is refused.
    for (bool s : seen)
        if (!s)
            return false;
    *this = parsed;
    return true;
}

bool TonerLevels::update(const std::string& path, const std::function<void(TonerLevels&)>& change, std::string* error)
{
    // The lock lives in a file of its own: the levels file is replaced by a rename, which a
    // lock taken on it would not survive.
    const std::string lockPath = path + ".lock";
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        *error = failure("Cannot open", lockPath);
        return false;
    }
    while (flock(lock, LOCK_EX) < 0 && errno == EINTR) {
    }

    // Read only once the lock is held; otherwise two processes could start from the same levels
    // and one addition would be lost.
    TonerLevels levels = read(path);
    change(levels);

    const std::string temporary = path + ".new";
    bool good = false;
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = failure("Cannot write", temporary);
    } else {
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete file.
        good = writeAll(fd, levels.text()) && fsync(fd) == 0;
        if (!good)
            *error = failure("Cannot write", temporary);
        close(fd);
        // The rename swaps the file in one step, so read(), which takes no lock, finds either the
        // old levels or the new ones.
        if (good && rename(temporary.c_str(), path.c_str()) != 0) {
            *error = failure("Cannot replace", path);
            good = false;
        }
        if (!good)
            unlink(temporary.c_str());
    }
    // Closing the descriptor releases the lock. The lock file itself stays: if it were removed,
    // two processes could each lock a different file of that name.
    close(lock);
    return good;
}

TonerLevels TonerLevels::read(const std::string& path)
{
    TonerLevels levels;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // The result is not needed: after a refusal `levels` still has its initial values.
        levels.parse(readAll(fd));
        close(fd);
    }
    return levels;
}

std::string describeTonerUse(const TonerUse& use)
{
    char text[160];
    snprintf(text, sizeof text, "cyan %.1f %%, magenta %.1f %%, yellow %.1f %%, black %.1f %% of %u %s",
             100 * use.coverage(kCyanToner), 100 * use.coverage(kMagentaToner), 100 * use.coverage(kYellowToner),
             100 * use.coverage(kBlackToner), use.pages, use.pages == 1 ? "page" : "pages");
    return text;
}

const char* tonerName(Toner toner)
{
    return kNames[toner].name;
}

const char* tonerKeyword(Toner toner)
{
    return kNames[toner].keyword;
}

bool findToner(const char* keyword, Toner* toner)
{
    for (int t = 0; t < kTonerCount; ++t)
        if (strcmp(keyword, kNames[t].keyword) == 0) {
            *toner = (Toner)t;
            return true;
        }
    return false;
}
