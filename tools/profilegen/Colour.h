// CIE colour types and conversions of the profile generator (D50, the connection space's white).
#pragma once

namespace profilegen {

struct XYZ {
    double X, Y, Z;
};

struct Lab {
    double L, a, b;
};

XYZ labToXYZ(const Lab& lab);
Lab xyzToLab(const XYZ& xyz);
double deltaE(const Lab& p, const Lab& q);

} // namespace profilegen
