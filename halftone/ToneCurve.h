// The tone response every built-in screen is made with: the share of a screen's output steps
// that are on at input level x (0..1), f(x) = 0.12 x + 0.88 x^g with g chosen so that
// f(128/255) = 0.27. The screen generator builds it into the screens; the printer profile's
// model of the printer starts from it, so that the two agree on what each level prints.
#pragma once

#include <cmath>

namespace halftone {

inline double screenTone(double x)
{
    const double a = 0.12;
    const double target = 0.27, x128 = 128.0 / 255.0;
    const double g = std::log((target - a * x128) / (1 - a)) / std::log(x128);
    return a * x + (1 - a) * std::pow(x, g);
}

} // namespace halftone
