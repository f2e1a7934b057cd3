#include "tools/profilegen/PrinterModel.h"

#include "halftone/ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace profilegen {

namespace {

// D50, the white of the profile connection space; the paper maps onto it.
constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};

double labF(double t)
{
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

double labFInv(double f)
{
    return f > 6.0 / 29.0 ? f * f * f : (116.0 * f - 16.0) * 27.0 / 24389.0;
}

// Media-relative colorimetry of the 16 Neugebauer primaries, indexed by the toners present
// (bit 0 cyan, 1 magenta, 2 yellow, 3 black). Typical dry-toner values on plain office paper:
// toner black is slightly less dense than offset black, the three-colour overprint is a brownish
// dark grey, black overprints gain only a little density.
constexpr Lab kPrimaries[16] = {
    {100.0, 0.0, 0.0},    // paper
    {56.0, -37.0, -50.0}, // C
    {49.0, 75.0, -3.0},   // M
    {25.0, 20.0, -47.0},  // C+M (blue)
    {89.0, -4.0, 92.0},   // Y
    {50.0, -65.0, 25.0},  // C+Y (green)
    {48.0, 70.0, 50.0},   // M+Y (red)
    {23.0, 2.0, 3.0},     // C+M+Y
    {20.5, 0.0, 0.0},     // K
    {16.0, -6.0, -9.0},   // K+C
    {15.0, 8.0, -2.0},    // K+M
    {12.0, 3.0, -8.0},    // K+C+M
    {17.0, -1.0, 8.0},    // K+Y
    {13.0, -9.0, 3.0},    // K+C+Y
    {13.0, 8.0, 5.0},     // K+M+Y
    {9.0, 0.0, 0.0},      // K+C+M+Y
};

// Overshoot of the unclipped separation (in coverage) up to which device-space clipping is blended in.
constexpr double kDeviceClipRange = 1.0;

// Dot gain at 50 % coverage per toner (C, M, Y, K).
constexpr double kGain[4] = {0.14, 0.14, 0.12, 0.10};

} // namespace

XYZ labToXYZ(const Lab& lab)
{
    double fy = (lab.L + 16.0) / 116.0;
    double fx = fy + lab.a / 500.0;
    double fz = fy - lab.b / 200.0;
    return {kWhite[0] * labFInv(fx), kWhite[1] * labFInv(fy), kWhite[2] * labFInv(fz)};
}

Lab xyzToLab(const XYZ& xyz)
{
    double fx = labF(xyz.X / kWhite[0]);
    double fy = labF(xyz.Y / kWhite[1]);
    double fz = labF(xyz.Z / kWhite[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double deltaE(const Lab& p, const Lab& q)
{
    return std::sqrt((p.L - q.L) * (p.L - q.L) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
}

const double PrinterModel::kBlackL = kPrimaries[8].L;

PrinterModel::PrinterModel()
{
    for (int i = 0; i < 16; ++i) {
        XYZ xyz = labToXYZ(kPrimaries[i]);
        sqrtPrimary[i][0] = std::sqrt(xyz.X);
        sqrtPrimary[i][1] = std::sqrt(xyz.Y);
        sqrtPrimary[i][2] = std::sqrt(xyz.Z);
    }
    for (int ch = 0; ch < 4; ++ch)
        gain[ch] = kGain[ch];
    tone.resize(kToneSteps + 1);
    for (int i = 0; i <= kToneSteps; ++i)
        tone[i] = halftone::screenTone(i / double(kToneSteps));
    gamutRim.build([this](double c, double m, double y) {
        const double cmyk[4] = {c, m, y, 0.0};
        return xyzToLab(forward(cmyk));
    });

    // The darkest printable neutral, by bisection on lightness.
    double lo = 0.0, hi = kPrimaries[8].L;
    double cmyk[4];
    for (int i = 0; i < 40; ++i) {
        double mid = 0.5 * (lo + hi);
        if (separate({mid, 0.0, 0.0}, cmyk))
            hi = mid;
        else
            lo = mid;
    }
    darkest = hi;
}

double PrinterModel::printed(int channel, double a) const
{
    return a + 4.0 * gain[channel] * a * (1.0 - a);
}

double PrinterModel::effective(int channel, double device) const
{
    return printed(channel, halftone::screenTone(device));
}

double PrinterModel::coverage(int channel, double e) const
{
    double g4 = 4.0 * gain[channel];
    double disc = (1.0 + g4) * (1.0 + g4) - 4.0 * g4 * e;
    const double nominal = ((1.0 + g4) - std::sqrt(std::max(0.0, disc))) / (2.0 * g4);
    // The screens' tone response is monotone: its table is searched, then interpolated.
    const auto above = std::upper_bound(tone.begin(), tone.end(), nominal);
    if (above == tone.begin())
        return 0.0;
    if (above == tone.end())
        return 1.0;
    const size_t j = static_cast<size_t>(above - tone.begin()) - 1;
    const double t = (nominal - tone[j]) / (tone[j + 1] - tone[j]);
    return (j + t) / double(tone.size() - 1);
}

XYZ PrinterModel::forwardEffective(const double eff[4]) const
{
    double s[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 16; ++i) {
        double w = 1.0;
        for (int ch = 0; ch < 4; ++ch)
            w *= (i >> ch) & 1 ? eff[ch] : 1.0 - eff[ch];
        for (int j = 0; j < 3; ++j)
            s[j] += w * sqrtPrimary[i][j];
    }
    return {s[0] * s[0], s[1] * s[1], s[2] * s[2]};
}

XYZ PrinterModel::forward(const double cmyk[4]) const
{
    double eff[4];
    for (int ch = 0; ch < 4; ++ch)
        eff[ch] = effective(ch, std::clamp(cmyk[ch], 0.0, 1.0));
    return forwardEffective(eff);
}

// Newton iteration for the effective C, M, Y that reproduce target (in square-root XYZ) at a fixed
// effective black k. With k fixed the mixture is trilinear in C, M, Y; the solution may lie outside
// [0, 1], which tells the caller how far the colour is from the reachable range.
bool PrinterModel::solveCMY(const double target[3], double k, double cmy[3]) const
{
    double corner[8][3];
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 3; ++i)
            corner[j][i] = (1.0 - k) * sqrtPrimary[j][i] + k * sqrtPrimary[j + 8][i];

    for (int iter = 0; iter < 50; ++iter) {
        double f[3] = {-target[0], -target[1], -target[2]};
        double jac[3][3] = {}; // jac[row = XYZ component][column = toner]
        for (int j = 0; j < 8; ++j) {
            double fac[3], dfac[3];
            for (int ch = 0; ch < 3; ++ch) {
                bool on = (j >> ch) & 1;
                fac[ch] = on ? cmy[ch] : 1.0 - cmy[ch];
                dfac[ch] = on ? 1.0 : -1.0;
            }
            double w = fac[0] * fac[1] * fac[2];
            double dw[3] = {dfac[0] * fac[1] * fac[2], fac[0] * dfac[1] * fac[2], fac[0] * fac[1] * dfac[2]};
            for (int i = 0; i < 3; ++i) {
                f[i] += w * corner[j][i];
                for (int ch = 0; ch < 3; ++ch)
                    jac[i][ch] += dw[ch] * corner[j][i];
            }
        }
        double err = std::max({std::fabs(f[0]), std::fabs(f[1]), std::fabs(f[2])});
        if (err < 1e-10)
            return true;
        // Solve jac * d = -f by Cramer's rule.
        double det = jac[0][0] * (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) -
                     jac[0][1] * (jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) +
                     jac[0][2] * (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]);
        if (std::fabs(det) < 1e-14)
            return false;
        double d[3];
        for (int col = 0; col < 3; ++col) {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    m[r][c] = c == col ? -f[r] : jac[r][c];
            d[col] =
                (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
                det;
        }
        // Damp long steps: the trilinear map folds far outside the unit cube.
        double len = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
        double scale = len > 0.5 ? 0.5 / len : 1.0;
        for (int ch = 0; ch < 3; ++ch)
            cmy[ch] += scale * d[ch];
        if (std::fabs(cmy[0]) > 10.0 || std::fabs(cmy[1]) > 10.0 || std::fabs(cmy[2]) > 10.0)
            return false;
    }
    return false;
}

bool PrinterModel::separateRelaxed(const Lab& target, double cmyk[4], double& overshoot) const
{
    XYZ xyz = labToXYZ(target);
    if (xyz.X < 0.0 || xyz.Y < 0.0 || xyz.Z < 0.0)
        return false;
    const double t[3] = {std::sqrt(xyz.X), std::sqrt(xyz.Y), std::sqrt(xyz.Z)};
    const double tol = 1e-9;

    // Outside the unit cube the trilinear mixture folds over: only solutions near it count.
    auto near = [](const double v[3]) {
        return std::min({v[0], v[1], v[2]}) >= -0.5 && std::max({v[0], v[1], v[2]}) <= 1.5;
    };
    double cmy[3] = {0.5, 0.5, 0.5};
    double k = 1.0;
    if (!(solveCMY(t, 1.0, cmy) && near(cmy) && std::min({cmy[0], cmy[1], cmy[2]}) >= -tol)) {
        // Full grey-component replacement: the largest black at which C, M and Y are all still
        // non-negative, found by bisection (less black needs more of every other toner).
        double lo[3] = {0.2, 0.2, 0.2};
        if (!solveCMY(t, 0.0, lo) || !near(lo))
            return false;
        k = 0.0;
        if (std::min({lo[0], lo[1], lo[2]}) >= -tol) {
            double kHi = 1.0;
            for (int i = 0; i < 30; ++i) {
                double kMid = 0.5 * (k + kHi);
                double trial[3] = {lo[0], lo[1], lo[2]};
                if (solveCMY(t, kMid, trial) && std::min({trial[0], trial[1], trial[2]}) >= -tol) {
                    k = kMid;
                    std::copy(trial, trial + 3, lo);
                } else {
                    kHi = kMid;
                }
            }
        }
        std::copy(lo, lo + 3, cmy);
    }
    overshoot = 0.0;
    double ink = 0.0;
    for (int ch = 0; ch < 3; ++ch) {
        overshoot = std::max({overshoot, -cmy[ch], cmy[ch] - 1.0});
        cmyk[ch] = coverage(ch, std::clamp(cmy[ch], 0.0, 1.0));
        ink += cmyk[ch];
    }
    cmyk[3] = coverage(3, k);
    if (ink + cmyk[3] > kInkLimit) {
        // Over the ink limit: C, M and Y give way in proportion, black stays.
        overshoot = std::max(overshoot, (ink + cmyk[3] - kInkLimit) / kInkLimit);
        double scale = (kInkLimit - cmyk[3]) / ink;
        for (int ch = 0; ch < 3; ++ch)
            cmyk[ch] *= scale;
    }
    if (overshoot <= tol)
        overshoot = 0.0;
    return true;
}

bool PrinterModel::separateWithBlack(const Lab& target, double cmyk[4]) const
{
    XYZ xyz = labToXYZ(target);
    if (xyz.X < 0.0 || xyz.Y < 0.0 || xyz.Z < 0.0)
        return false;
    const double t[3] = {std::sqrt(xyz.X), std::sqrt(xyz.Y), std::sqrt(xyz.Z)};
    double cmy[3] = {0.3, 0.3, 0.3};
    if (!solveCMY(t, effective(3, std::clamp(cmyk[3], 0.0, 1.0)), cmy))
        return false;
    double ink = cmyk[3];
    for (int ch = 0; ch < 3; ++ch) {
        if (cmy[ch] < -1e-9 || cmy[ch] > 1.0 + 1e-9)
            return false;
        cmyk[ch] = coverage(ch, std::clamp(cmy[ch], 0.0, 1.0));
        ink += cmyk[ch];
    }
    return ink <= kInkLimit;
}

bool PrinterModel::separate(const Lab& target, double cmyk[4]) const
{
    double overshoot;
    return separateRelaxed(target, cmyk, overshoot) && overshoot == 0.0;
}

Lab PrinterModel::clipToward(const Lab& target, double anchor, double cmyk[4]) const
{
    anchor = std::clamp(anchor, darkest, 100.0);
    separate({anchor, 0.0, 0.0}, cmyk);
    if (anchor >= 100.0)
        std::fill(cmyk, cmyk + 4, 0.0);
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 24; ++i) {
        double mid = 0.5 * (lo + hi);
        double trial[4];
        if (separate({anchor + mid * (target.L - anchor), mid * target.a, mid * target.b}, trial)) {
            lo = mid;
            std::copy(trial, trial + 4, cmyk);
        } else {
            hi = mid;
        }
    }
    return xyzToLab(forward(cmyk));
}

Lab PrinterModel::mapIntoGamut(const Lab& target, double cmyk[4]) const
{
    // Slightly outside the gamut, the separation clipped in device space continues the in-gamut
    // separation smoothly, which keeps the table's interpolation right at the gamut's sharp corners
    // (the yellow cusp above all); farther out it gives way to the mapping toward the neutral axis.
    double clipped[4];
    double overshoot = 0.0;
    bool relaxed = separateRelaxed(target, clipped, overshoot);
    if (relaxed && overshoot == 0.0) {
        std::copy(clipped, clipped + 4, cmyk);
        return xyzToLab(forward(cmyk));
    }
    double cuspL = target.L, cuspC;
    if (std::hypot(target.a, target.b) > 1e-6)
        gamutRim.cusp(hueOf(target), cuspL, cuspC);
    clipToward(target, cuspL, cmyk);
    if (relaxed && overshoot < kDeviceClipRange) {
        double w = overshoot / kDeviceClipRange;
        for (int ch = 0; ch < 4; ++ch)
            cmyk[ch] = (1.0 - w) * clipped[ch] + w * cmyk[ch];
    }
    return xyzToLab(forward(cmyk));
}

} // namespace profilegen
