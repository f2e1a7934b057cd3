// How a front end's pixels are coded, 8 bits per component.
#pragma once

enum class PixelFormat {
    Black, // 1 byte: black toner, 255 solid (the generic CMYK space's black)
    Cmyk,  // 4 bytes: C, M, Y, K in the generic CMYK space
    Gray,  // 1 byte: sGray, 255 white
    Rgb,   // 3 bytes: sRGB
};
