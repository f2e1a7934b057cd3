// Generator of the built-in halftone screens.
//
// Every screen is an ordered clustered-dot "supercell": a lattice of dots that tiles the
// screen exactly, each dot growing outwards from its centre in the order of a spot function,
// and all the dots of the tile growing together, one output step at a time, in a dispersed
// (blue-noise, void-and-cluster style) order of dots. A tile holds many dots, so tone is
// reproduced in steps far finer than one dot's pixel count without making the dots larger.
//
// Lattices (600 dpi; a lattice (a, b) has dot vectors (a, b) and (-b, a), a^2 + b^2 pixels
// per dot, and tiles an N x N screen because a^2 + b^2 divides N*a and N*b):
//   1-bit  C 160x160  (3, 1)  18.4 deg  190 lpi  round (Euclidean) dots
//          M 160x160  (1, 3)  71.6 deg  190 lpi  round dots
//          K  96x96   (3, 3)  45 deg    141 lpi  round dots
//          Y  32x32   (4, 0)   0 deg    150 lpi  round dots
//   2/4-bit C 32x32   (4, 0)  horizontal lines, 150 lines per inch
//           M 32x32   (4, 0)  vertical lines, 150 lines per inch
//           K 48x48 / 24x24  (3, 3)  45 deg  141 lpi  round dots
//           Y 16x16   (2, 2)  45 deg    212 lpi  round dots
// The 1-bit cyan and magenta lie 53 deg apart and 26.6 deg from black, so their beats are
// of a few pixels' period. The small 2/4-bit tiles allow only 0 and 45 deg lattices: there
// cyan and magenta are line screens at right angles, whose overlap is the product of their
// coverages whatever the registration (no moire, no colour shift), black is a 45 deg dot and
// yellow a finer 45 deg dot.
//
// 1-bit highlights: a dot appears with two pixels at once (minimum dot below); a pair prints
// more reliably on a laser engine than a lone pixel.
//
// Multi-level dots: every pixel of a dot ramps through its output levels over a stretch of
// the dot's growth (ramp width below), so a dot has a solid core and a soft rim and grows in
// size and intensity at once.
//
// Tone curve: the fraction of all output steps that are on at input level L is
//   f(x) = 0.12 x + 0.88 x^g,  x = L / 255,  g chosen so f(128/255) = 0.27,
// which builds the engine's dot gain in (level 128 prints 27% nominal coverage). It is
// smooth and monotone; the steepest step is about two levels' worth. Level 1 switches on at
// least one step and level 254 leaves at least one off, so 0 and 255 alone are paper and solid.
//
// Everything is integer arithmetic except the two tables built with exp/pow, whose values are
// rounded, so the output is reproducible byte for byte.
#include "tools/screengen/ScreenGen.h"

#include "halftone/ToneCurve.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum class Shape { Round, LinesAlongU };

struct ScreenDesign {
    const char* name;
    int tile;  // N: the screen is N x N
    int depth; // output bits
    int a, b;  // lattice vector (a, b); the other is (-b, a)
    Shape shape;
    bool pixelCentred; // dot centre on a pixel (else on a pixel corner)
    int rampWidth;     // multi-level: pixels of the growth order over which one pixel ramps up
    int minimumDot;    // 1-bit: pixels a dot gets at once before the next dot appears
};

const ScreenDesign kDesigns[] = {
    {"KARVELC1_Mac.bin", 160, 1, 3, 1, Shape::Round, true, 1, 2},
    {"KARVELM1_Mac.bin", 160, 1, 1, 3, Shape::Round, true, 1, 2},
    {"KARVELY1_Mac.bin", 32, 1, 4, 0, Shape::Round, false, 1, 2},
    {"KARVELK1_Mac.bin", 96, 1, 3, 3, Shape::Round, true, 1, 2},
    {"KARVELC2_Mac.bin", 32, 2, 4, 0, Shape::LinesAlongU, true, 4, 0},
    {"KARVELM2_Mac.bin", 32, 2, 0, 4, Shape::LinesAlongU, true, 4, 0},
    {"KARVELY2_Mac.bin", 16, 2, 2, 2, Shape::Round, false, 2, 0},
    {"KARVELK2_Mac.bin", 48, 2, 3, 3, Shape::Round, true, 4, 0},
    {"KARVELC4_Mac.bin", 32, 4, 4, 0, Shape::LinesAlongU, true, 6, 0},
    {"KARVELM4_Mac.bin", 32, 4, 0, 4, Shape::LinesAlongU, true, 6, 0},
    {"KARVELY4_Mac.bin", 16, 4, 2, 2, Shape::Round, false, 3, 0},
    {"KARVELK4_Mac.bin", 24, 4, 3, 3, Shape::Round, true, 6, 0},
};
constexpr int kDesignCount = sizeof kDesigns / sizeof kDesigns[0];

const char* const kNames[kDesignCount] = {
    "KARVELC1_Mac.bin", "KARVELM1_Mac.bin", "KARVELY1_Mac.bin", "KARVELK1_Mac.bin",
    "KARVELC2_Mac.bin", "KARVELM2_Mac.bin", "KARVELY2_Mac.bin", "KARVELK2_Mac.bin",
    "KARVELC4_Mac.bin", "KARVELM4_Mac.bin", "KARVELY4_Mac.bin", "KARVELK4_Mac.bin",
};

int floorMod(int64_t v, int64_t m)
{
    int64_t r = v % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

// One pixel of the tile: its dot and its place in that dot's growth order.
struct Cell {
    int dot = 0;
    int64_t spot = 0;
    int64_t u = 0, v = 0; // offset from the dot centre
    int rank = 0;
};

// Spot function on the offset (u, v) from the dot centre, both in [-D, D) in half-pixel units
// scaled by the lattice: smaller values grow first.
int64_t spotValue(Shape shape, int64_t u, int64_t v, int64_t d)
{
    if (shape == Shape::LinesAlongU) // by distance from the line first, then along it from the centre
        return v * v * 16 * d * d + u * u;
    int64_t au = u < 0 ? -u : u;
    int64_t av = v < 0 ? -v : v;
    if (au + av <= d) // round dot up to the touching point, then a round hole shrinking
        return u * u + v * v;
    return 2 * d * d - ((d - au) * (d - au) + (d - av) * (d - av));
}

// Orders the dots so that every prefix is spread evenly over the tile: each next dot is the one
// with the least Gaussian "energy" from the dots already taken (distances wrap around the tile).
std::vector<int> dispersedDotOrder(const std::vector<int>& cx, const std::vector<int>& cy, int tile, int d)
{
    const int n = static_cast<int>(cx.size());
    const double sigma2 = 2.0 * d; // sigma = sqrt(2) dot spacings
    const int maxD2 = 2 * (tile / 2) * (tile / 2);
    std::vector<int64_t> weight(static_cast<size_t>(maxD2) + 1);
    for (int i = 0; i <= maxD2; ++i)
        weight[i] = std::llround(1e9 * std::exp(-i / (2.0 * sigma2)));
    std::vector<int64_t> energy(n, 0);
    std::vector<char> taken(n, 0);
    std::vector<int> order;
    order.reserve(n);
    for (int step = 0; step < n; ++step) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (!taken[i] && (best < 0 || energy[i] < energy[best]))
                best = i;
        taken[best] = 1;
        order.push_back(best);
        for (int i = 0; i < n; ++i) {
            int dx = std::abs(cx[i] - cx[best]);
            int dy = std::abs(cy[i] - cy[best]);
            dx = std::min(dx, tile - dx);
            dy = std::min(dy, tile - dy);
            energy[i] += weight[dx * dx + dy * dy];
        }
    }
    return order;
}

// Units switched on at each input level: the tone curve over `units` output steps.
std::vector<int64_t> toneCounts(int64_t units)
{
    std::vector<int64_t> count(256);
    for (int level = 0; level < 256; ++level)
        count[level] = std::llround(units * halftone::screenTone(level / 255.0));
    count[0] = 0;
    count[1] = std::max<int64_t>(count[1], 1);
    count[254] = std::min<int64_t>(count[254], units - 1);
    count[255] = units;
    for (int level = 1; level < 256; ++level)
        count[level] = std::max(count[level], count[level - 1]);
    return count;
}

void buildScreen(const ScreenDesign& s, std::vector<unsigned char>& file)
{
    const int n = s.tile;
    const int64_t d = static_cast<int64_t>(s.a) * s.a + static_cast<int64_t>(s.b) * s.b;
    const int steps = (1 << s.depth) - 1;

    // Dots and in-dot offsets, from doubled pixel coordinates (so a centre may sit on a corner).
    std::vector<Cell> cells(static_cast<size_t>(n) * n);
    std::vector<int> dotIndex(static_cast<size_t>(n) * n, -1);
    std::vector<int> cx, cy;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int64_t X = 2 * x + (s.pixelCentred ? 0 : 1), Y = 2 * y + (s.pixelCentred ? 0 : 1);
            int64_t su = s.a * X + s.b * Y, sv = -s.b * X + s.a * Y;
            int64_t u = floorMod(su + d, 2 * d) - d, v = floorMod(sv + d, 2 * d) - d;
            int64_t p = (su - u) / (2 * d), q = (sv - v) / (2 * d);
            int dxc = floorMod(p * s.a - q * s.b, n), dyc = floorMod(p * s.b + q * s.a, n);
            int& id = dotIndex[static_cast<size_t>(dyc) * n + dxc];
            if (id < 0) {
                id = static_cast<int>(cx.size());
                cx.push_back(dxc);
                cy.push_back(dyc);
            }
            Cell& c = cells[static_cast<size_t>(y) * n + x];
            c.dot = id;
            c.spot = spotValue(s.shape, u, v, d);
            c.u = u;
            c.v = v;
        }

    // Growth order inside each dot: by spot value, ties by offset, so every dot grows alike.
    std::vector<std::vector<int>> members(cx.size());
    for (int i = 0; i < n * n; ++i)
        members[cells[i].dot].push_back(i);
    for (auto& m : members) {
        std::sort(m.begin(), m.end(), [&](int l, int r) {
            const Cell& p = cells[l];
            const Cell& q = cells[r];
            if (p.spot != q.spot)
                return p.spot < q.spot;
            // Equal spots lie on a ring around the centre: take them by angle, so each new pixel
            // touches the last one and the dot stays one connected cluster.
            const bool lowerP = p.v < 0 || (p.v == 0 && p.u < 0), lowerQ = q.v < 0 || (q.v == 0 && q.u < 0);
            if (lowerP != lowerQ)
                return lowerQ;
            return p.u * q.v - p.v * q.u > 0;
        });
        for (size_t k = 0; k < m.size(); ++k)
            cells[m[k]].rank = static_cast<int>(k);
    }
    std::vector<int> order = dispersedDotOrder(cx, cy, n, static_cast<int>(d));
    std::vector<int> dotPlace(cx.size());
    for (size_t k = 0; k < order.size(); ++k)
        dotPlace[order[k]] = static_cast<int>(k);

    // Every output step of every pixel is a unit; pixel of rank r takes its k-th step at time
    // r + k * rampWidth / steps. Units are switched on by time, then dot place, then rank.
    struct Unit {
        int64_t time; // -1: part of a dot's minimum size, placed before all timed units
        int place, rank, cell;
    };
    std::vector<Unit> units;
    units.reserve(static_cast<size_t>(n) * n * steps);
    for (int i = 0; i < n * n; ++i)
        for (int k = 1; k <= steps; ++k)
            units.push_back({cells[i].rank < s.minimumDot
                                 ? -1
                                 : static_cast<int64_t>(cells[i].rank) * steps + static_cast<int64_t>(k) * s.rampWidth,
                             dotPlace[cells[i].dot], cells[i].rank, i});
    std::sort(units.begin(), units.end(), [](const Unit& l, const Unit& r) {
        if (l.time != r.time)
            return l.time < r.time;
        if (l.place != r.place)
            return l.place < r.place;
        return l.rank < r.rank;
    });
    // onAt[cell][k-1]: position of the cell's k-th unit in the switching order.
    std::vector<int64_t> position(units.size());
    std::vector<int> taken(static_cast<size_t>(n) * n, 0);
    for (size_t pos = 0; pos < units.size(); ++pos) {
        int c = units[pos].cell;
        position[static_cast<size_t>(c) * steps + taken[c]++] = static_cast<int64_t>(pos);
    }
    std::vector<int64_t> count = toneCounts(static_cast<int64_t>(units.size()));

    char header[64];
    int headerLength = snprintf(header, sizeof header, "1 %d %d 8 %d", n, n, s.depth);
    file.assign(header, header + headerLength);
    file.push_back(0);
    unsigned acc = 0;
    int bits = 0;
    for (int i = 0; i < n * n; ++i) {
        int value = 0;
        for (int level = 0; level < 256; ++level) {
            while (value < steps && position[static_cast<size_t>(i) * steps + value] < count[level])
                ++value;
            acc = (acc << s.depth) | static_cast<unsigned>(value);
            bits += s.depth;
            if (bits == 8) {
                file.push_back(static_cast<unsigned char>(acc));
                acc = 0;
                bits = 0;
            }
        }
    }
}

} // namespace

const char* const* screenGenFileNames(int* count)
{
    if (count)
        *count = kDesignCount;
    return kNames;
}

bool generateScreenFile(const char* name, std::vector<unsigned char>& file)
{
    for (const ScreenDesign& s : kDesigns)
        if (name && strcmp(s.name, name) == 0) {
            buildScreen(s, file);
            return true;
        }
    return false;
}
