/*
 * Samples a device's colours along the six rim edges of the CMY cube and answers, for a hue, the
 * lightness and chroma found there. build must run first: it fills the tables sorted by hue, which
 * cusp searches and interpolates, and the six anchor hues, which callers pass to mapHue to carry
 * hues from one rim to another. Hues are in degrees, and differences between them go through wrap
 * so that intervals across 0 work.
 */
#include "tools/profilegen/GamutRim.h"

#include <algorithm>
#include <cmath>

namespace profilegen {

namespace {
constexpr double kPi = 3.14159265358979323846;

double wrap(double h)
{
    // fmod keeps the sign of its argument, so -30 stays -30 here and becomes 330 below.
    h = std::fmod(h, 360.0);
    return h < 0.0 ? h + 360.0 : h;
}
} // namespace

double hueOf(const Lab& lab)
{
    return wrap(std::atan2(lab.b, lab.a) * 180.0 / kPi);
}

double chromaOf(const Lab& lab)
{
    return std::hypot(lab.a, lab.b);
}

void GamutRim::build(const std::function<Lab(double, double, double)>& colour)
{
    struct Point {
        double hue, L, C;
    };
    Point rim[kPoints];
    int n = 0;
    for (int full = 0; full < 3; ++full)
        for (int part = 0; part < 3; ++part) {
            if (part == full)
                continue;
            for (int i = 0; i < kPerEdge; ++i) {
                double cmy[3] = {0.0, 0.0, 0.0};
                cmy[full] = 1.0;
                // Runs from 0 to 63/64, so the full secondaries are not sampled, while each
                // primary is sampled on two edges and appears twice in the table.
                cmy[part] = i / double(kPerEdge);
                Lab lab = colour(cmy[0], cmy[1], cmy[2]);
                rim[n++] = {hueOf(lab), lab.L, chromaOf(lab)};
            }
        }
    std::sort(rim, rim + kPoints, [](const Point& p, const Point& q) { return p.hue < q.hue; });
    for (int i = 0; i < kPoints; ++i) {
        hue[i] = rim[i].hue;
        L[i] = rim[i].L;
        C[i] = rim[i].C;
    }
    // Cyan, blue (C+M), magenta, red (M+Y), yellow, green (C+Y): ascending hue order around the circle.
    const double solids[6][3] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}};
    for (int i = 0; i < 6; ++i)
        anchors[i] = hueOf(colour(solids[i][0], solids[i][1], solids[i][2]));
}

void GamutRim::cusp(double h, double& outL, double& outC) const
{
    h = wrap(h);
    int i = static_cast<int>(std::lower_bound(hue, hue + kPoints, h) - hue);
    // Below the first hue or above the last, the neighbours are the last and first entries. With
    // entries at 358 and 2, hue 1 gives span 4, offset 3 and t 0.75.
    int lo = i == 0 ? kPoints - 1 : i - 1;
    int hi = i == kPoints ? 0 : i;
    double span = wrap(hue[hi] - hue[lo]);
    double offset = wrap(h - hue[lo]);
    double t = span > 0.0 ? std::clamp(offset / span, 0.0, 1.0) : 0.0;
    outL = L[lo] + t * (L[hi] - L[lo]);
    outC = C[lo] + t * (C[hi] - C[lo]);
}

double mapHue(double h, const double from[6], const double to[6])
{
    h = wrap(h);
    for (int i = 0; i < 6; ++i) {
        int j = (i + 1) % 6;
        double span = wrap(from[j] - from[i]);
        double offset = wrap(h - from[i]);
        // With from anchors 350 and 30 and to anchors 340 and 60, hue 10 lies halfway (20 of 40),
        // giving 340 + 0.5 * 80 = 380, wrapped to 20.
        if (offset <= span && span > 0.0) {
            double t = offset / span;
            return wrap(to[i] + t * wrap(to[j] - to[i]));
        }
    }
    return h;
}

} // namespace profilegen
