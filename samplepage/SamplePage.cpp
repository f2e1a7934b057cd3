/*
 * Draws the sample page one line at a time as toner amounts. Drawing::drawLine clears its line
 * buffer, wraps it in a LinePainter and passes that to each draw function in turn. These place
 * their content in millimetres, return early when the line lies outside their area, and otherwise
 * write straight into the shared buffer, where a later write replaces an earlier one. The finished
 * line is copied out as CMYK or reduced to one darkness byte per pixel. Nothing carries over
 * between lines, so they can be drawn in any order.
 */
#include "samplepage/SamplePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace samplepage {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 5 x 7 dot glyphs, one row per byte, the leftmost dot in bit 4.
struct Glyph {
    char ch;
    unsigned char rows[7];
};

const Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
};

// A linear search that returns a pointer into the static table, good for seven rows. Lowercase
// letters have no entry and give null.
const unsigned char* glyphRows(char ch)
{
    for (const Glyph& g : kFont) {
        if (g.ch == ch)
            return g.rows;
    }
    return nullptr; // space and anything unknown draw nothing
}

// Paints on one line of the page. It keeps a reference to the geometry and a bare pointer to the
// pixels, so both must outlive it.
class LinePainter {
public:
    LinePainter(const Geometry& page, unsigned y, Ink* line)
        : page_(page), line_(line), ymm_((y + 0.5) * 25.4 / page.dpi), y_(y)
    {
    }

    double px(double mm) const { return mm * page_.dpi / 25.4; }
    // Clamped to the page width, which makes the result valid as an exclusive end but not always
    // as a pixel index.
    unsigned col(double mm) const { return static_cast<unsigned>(std::clamp(px(mm), 0.0, double(page_.width))); }
    unsigned row(double mm) const { return static_cast<unsigned>(std::max(0.0, px(mm))); }
    // Half open, so of two areas that meet at an edge only one claims the line.
    bool within(double top, double bottom) const { return ymm_ >= top && ymm_ < bottom; }
    double ymm() const { return ymm_; }

    // Both ends truncate through col(), so fills that share an edge meet without gap or overlap.
    void fill(double left, double right, Ink ink)
    {
        for (unsigned x = col(left); x < col(right); ++x)
            line_[x] = ink;
    }

    // A horizontal gradient of one ink from 0 at left to 255 at right.
    template <typename Make> void ramp(double left, double right, Make make)
    {
        const unsigned a = col(left), b = col(right);
        // Dividing by the width less one makes the last pixel exactly 255. The lower bound of 1
        // avoids a division by zero when the ramp is a single pixel wide.
        for (unsigned x = a; x < b; ++x)
            line_[x] = make(static_cast<unsigned>((x - a) * 255.0 / std::max(1u, b - a - 1) + 0.5));
    }

    // Text whose capital letters are height mm tall; dots are whole pixels so edges stay sharp.
    void text(const char* s, double left, double top, double height, Ink ink)
    {
        // Truncation makes text slightly smaller than asked: 6 mm at 600 dpi is 141.7 pixels, so
        // dots of 20 and letters of 140. Very small text still gets dots of one pixel.
        const unsigned dot = std::max(1u, static_cast<unsigned>(px(height) / 7));
        const unsigned r0 = row(top);
        // Testing against r0 first also keeps the unsigned subtraction below from wrapping;
        // glyphRow then stays within 0 to 6.
        if (y_ < r0 || y_ >= r0 + 7 * dot)
            return;
        const unsigned glyphRow = (y_ - r0) / dot;
        unsigned x0 = col(left);
        // Five dot columns and one blank make the pitch. The step sits in the loop header so that
        // a character without a glyph still takes up its space.
        for (; *s; ++s, x0 += 6 * dot) {
            const unsigned char* rows = glyphRows(*s);
            if (!rows)
                continue;
            for (unsigned d = 0; d < 5; ++d) {
                if (!(rows[glyphRow] & (0x10 >> d)))
                    continue;
                // Writes go directly to the buffer, so text that runs past the right edge has to
                // be cut here.
                for (unsigned x = x0 + d * dot; x < x0 + (d + 1) * dot && x < page_.width; ++x)
                    line_[x] = ink;
            }
        }
    }

    Ink* line() const { return line_; }
    unsigned y() const { return y_; }
    const Geometry& page() const { return page_; }

private:
    const Geometry& page_;
    Ink* line_;
    double ymm_;
    unsigned y_;
};

Ink inkFromRgb(double r, double g, double b)
{
    // Plain complement with 70 % grey component replacement: enough for a test image.
    double c = 1 - r, m = 1 - g, y = 1 - b;
    // Black takes over 70 % of the part common to all three inks, and that amount is taken off
    // each. Mid grey (0.5, 0.5, 0.5) gives k 0.35 and leaves 0.15 of each colour, in bytes 38, 38,
    // 38, 89.
    const double k = std::min({c, m, y}) * 0.7;
    c -= k;
    m -= k;
    y -= k;
    auto byte = [](double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
    return Ink{byte(c), byte(m), byte(y), byte(k)};
}

void hsv(double h, double s, double v, double* r, double* g, double* b)
{
    // The hue is in turns and must not be negative. The whole part picks one of six sectors and f
    // is the position inside it: 0.75 becomes 4.5, sector 4 with f 0.5.
    h = std::fmod(h, 1.0) * 6;
    const int i = static_cast<int>(h);
    const double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0:
        *r = v;
        *g = t;
        *b = p;
        break;
    case 1:
        *r = q;
        *g = v;
        *b = p;
        break;
    case 2:
        *r = p;
        *g = v;
        *b = t;
        break;
    case 3:
        *r = p;
        *g = q;
        *b = v;
        break;
    case 4:
        *r = t;
        *g = p;
        *b = v;
        break;
    default:
        *r = v;
        *g = p;
        *b = q;
        break;
    }
}

constexpr Ink kBlack{0, 0, 0, 255};
// Left and right edges of the content in millimetres, 180 mm apart.
constexpr double kLeft = 15, kRight = 195;

void drawTitle(LinePainter& p)
{
    p.text("MOSAICPRINT SAMPLE PAGE", kLeft, 10, 6, kBlack);
    const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 +-/:%.";
    p.text(abc, kLeft, 19, 2.0, kBlack);
    p.text(abc, kLeft, 22, 1.2, kBlack);
    p.text(abc, kLeft, 24.2, 0.8, kBlack);
    // Small text in full cyan and magenta together, so it depends on two planes lining up.
    p.text(abc, 110, 19, 1.2, Ink{255, 255, 0, 0});
    // The bar must be filled before the text below, which clears its pixels to no toner and so
    // leaves white letters in black.
    if (p.within(21.6, 26))
        p.fill(110, 195, kBlack);
    p.text(abc, 111, 22.5, 1.2, Ink{0, 0, 0, 0});
}

void drawRamps(LinePainter& p)
{
    // Toner ramps, then grey made of black alone, of CMY and of all four.
    static const double top = 30, strip = 6;
    const int i = static_cast<int>((p.ymm() - top) / strip);
    // The first test is needed because the cast truncates towards zero: a line just above the top
    // would also give strip 0. Seven strips of 6 mm end at 72 mm.
    if (p.ymm() < top || i > 6)
        return;
    if ((p.ymm() - top) - i * strip > strip - 0.5)
        return; // white gap between strips
    switch (i) {
    case 0:
        p.ramp(kLeft, kRight, [](unsigned v) { return Ink{static_cast<unsigned char>(v), 0, 0, 0}; });
        break;
    case 1:
        p.ramp(kLeft, kRight, [](unsigned v) { return Ink{0, static_cast<unsigned char>(v), 0, 0}; });
        break;
    case 2:
        p.ramp(kLeft, kRight, [](unsigned v) { return Ink{0, 0, static_cast<unsigned char>(v), 0}; });
        break;
    case 3:
        p.ramp(kLeft, kRight, [](unsigned v) { return Ink{0, 0, 0, static_cast<unsigned char>(v)}; });
        break;
    case 4:
        p.ramp(kLeft, kRight, [](unsigned v) {
            const auto b = static_cast<unsigned char>(v);
            return Ink{b, b, b, 0};
        });
        break;
    case 5:
        p.ramp(kLeft, kRight, [](unsigned v) {
            // At full strength this is 153 of each colour and 178 of black, so the four-toner grey
            // stays well below full coverage.
            const auto c = static_cast<unsigned char>(v * 6 / 10), k = static_cast<unsigned char>(v * 7 / 10);
            return Ink{c, c, c, k};
        });
        break;
    default:
        // Eleven steps of black, 0 % to 100 %, to read the tone response.
        p.ramp(kLeft, kRight, [](unsigned v) {
            // Integer division makes the steps: v 128 gives 1408 / 256 = 5, so 5 * 255 / 10 = 127,
            // and v 255 gives step 10, exactly 255.
            return Ink{0, 0, 0, static_cast<unsigned char>(std::min(255u, (v * 11 / 256) * 255 / 10))};
        });
        break;
    }
}

void drawPatches(LinePainter& p)
{
    static const Ink solid[9] = {{255, 0, 0, 0},   {0, 255, 0, 0},     {0, 0, 255, 0},
                                 {0, 0, 0, 255},   {255, 255, 0, 0},   {255, 0, 255, 0},
                                 {0, 255, 255, 0}, {255, 255, 255, 0}, {255, 255, 255, 255}};
    // The first eight are the solids above at about half strength; the ninth is a quarter tint of
    // black instead of all four toners.
    static const Ink tint[9] = {{128, 0, 0, 0},   {0, 128, 0, 0},     {0, 0, 128, 0},
                                {0, 0, 0, 128},   {128, 128, 0, 0},   {128, 0, 128, 0},
                                {0, 128, 128, 0}, {128, 128, 128, 0}, {0, 0, 0, 64}};
    // Two rows 18 mm high with a 2 mm gap; lines outside them get no patches.
    const Ink* set = p.within(74, 92) ? solid : p.within(94, 112) ? tint : nullptr;
    if (!set)
        return;
    for (int i = 0; i < 9; ++i)
        p.fill(kLeft + 20 * i, kLeft + 20 * i + 18, set[i]);
}

void drawLines(LinePainter& p)
{
    if (!p.within(116, 156))
        return;
    Ink* line = p.line();
    const unsigned y = p.y();
    // Vertical line groups, 1 to 4 pixels wide with equal gaps, in black, cyan and magenta.
    static const Ink inks[3] = {kBlack, {255, 0, 0, 0}, {0, 255, 0, 0}};
    if (p.within(116, 134)) {
        for (int g = 0; g < 12; ++g) {
            const unsigned w = 1 + g % 4;
            const unsigned x0 = p.col(kLeft + 11 * g);
            for (unsigned x = x0; x < x0 + p.px(9) && x < p.page().width; ++x) {
                if ((x - x0) / w % 2 == 0)
                    line[x] = inks[g / 4];
            }
        }
    } else if (p.within(136, 156)) {
        // Horizontal line groups and a fan of diagonals.
        const unsigned r0 = p.row(136);
        // r0 is truncated while within() tests the line's centre, so y is never below r0 and y -
        // r0 cannot wrap.
        for (int g = 0; g < 4; ++g) {
            const unsigned w = 1 + g;
            if ((y - r0) / w % 2 == 0)
                p.fill(kLeft + 11 * g, kLeft + 11 * g + 9, kBlack);
        }
        const double x0 = p.px(kLeft + 50), yrel = y - r0 + 0.5;
        // Each diagonal moves k / 4 pixels sideways per line from a common start: k 4 runs at 45
        // degrees, and k above 4 skips pixels, leaving separate dots.
        for (int k = 1; k <= 8; ++k) {
            const double x = x0 + yrel * k / 4.0;
            const unsigned xi = static_cast<unsigned>(x);
            if (xi < p.page().width)
                line[xi] = kBlack;
        }
    }
    // Zone plate: rings get finer towards the edge, up to the printer's resolution; any
    // screen or band artefact shows up as extra rings.
    if (p.within(116, 156)) {
        const double cx = p.px(175), cy = p.px(136), radius = p.px(20);
        const double dy = y + 0.5 - cy;
        for (unsigned x = p.col(155); x < p.col(195); ++x) {
            const double dx = x + 0.5 - cx, r2 = dx * dx + dy * dy;
            if (r2 > radius * radius)
                continue;
            // The phase grows with the square of the distance. At the rim it advances a quarter
            // turn per pixel, a ring every 4 pixels; the centre is solid black.
            const double v = 0.5 + 0.5 * std::cos(kPi * 0.25 * r2 / radius);
            line[x] = Ink{0, 0, 0, static_cast<unsigned char>(v * 255 + 0.5)};
        }
    }
}

void drawPhoto(LinePainter& p)
{
    static const double top = 160, bottom = 285;
    if (!p.within(top, bottom))
        return;
    // Runs from 0 to 1 down the picture and takes the background's saturation from 0.15 to 1 and
    // its brightness from 1 to 0.45.
    const double v = (p.ymm() - top) / (bottom - top);
    const double cx = p.px(105), cy = p.px(222), radius = p.px(40);
    const double dy = p.y() + 0.5 - cy;
    const unsigned a = p.col(kLeft), b = p.col(kRight);
    for (unsigned x = a; x < b; ++x) {
        double r, g, bl;
        const double dx = x + 0.5 - cx;
        // The strict comparison keeps the value under the square root above zero.
        if (dx * dx + dy * dy < radius * radius) {
            // A lit sphere in skin tones: the hardest gradient for a screen.
            const double nz = std::sqrt(1 - (dx * dx + dy * dy) / (radius * radius));
            // Light falls from the upper left and front, along a direction of nearly unit length.
            // Parts turned away are held at 0 and keep only the base colour.
            const double light = std::max(0.0, (-dx * 0.4 - dy * 0.5) / radius + nz * 0.77);
            // The high power confines the highlight to a small spot: light 0.9 gives only about
            // 0.08. At full light all three components reach 1, which is white.
            const double specular = std::pow(light, 24);
            r = std::min(1.0, 0.25 + 0.72 * light + specular * 0.3);
            g = std::min(1.0, 0.15 + 0.55 * light + specular * 0.5);
            bl = std::min(1.0, 0.10 + 0.42 * light + specular * 0.6);
        } else {
            // Sky-like hue sweep: pale at the top, deep at the bottom.
            hsv(0.55 + 0.45 * (x - a) / double(b - a), 0.15 + 0.85 * v, 1.0 - 0.55 * v * v, &r, &g, &bl);
        }
        p.line()[x] = inkFromRgb(r, g, bl);
    }
}

} // namespace

// The caller provides width * 4 bytes for four channels; any other channel count writes width
// bytes.
void Drawing::drawLine(unsigned y, unsigned channels, unsigned char* out)
{
    // Clears what the previous line left, since the draw functions touch only their own pixels.
    line.assign(page.width, Ink{0, 0, 0, 0});
    LinePainter p(page, y, line.data());
    drawTitle(p);
    drawRamps(p);
    drawPatches(p);
    drawLines(p);
    drawPhoto(p);
    if (channels == 4) {
        // Relies on Ink being four bytes in the order C, M, Y, K.
        memcpy(out, line.data(), page.width * sizeof(Ink));
        return;
    }
    for (unsigned x = 0; x < page.width; ++x) {
        const Ink& i = line[x];
        // Black-only page: the darkness the four inks would have.
        const double light = (0.30 * (255 - i.c) + 0.59 * (255 - i.m) + 0.11 * (255 - i.y)) * (255 - i.k) / 255;
        // Turns lightness into toner: an empty pixel gives 0, solid black 255 and solid magenta
        // 255 - 105 = 150.
        out[x] = static_cast<unsigned char>(255 - std::lround(light));
    }
}

} // namespace samplepage
