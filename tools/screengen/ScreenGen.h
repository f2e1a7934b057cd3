// Deterministic generator of the twelve built-in halftone screens (design notes in ScreenGen.cpp).
#pragma once

#include <vector>

// The twelve file names, "KARVELC1_Mac.bin" ... "KARVELK4_Mac.bin".
const char* const* screenGenFileNames(int* count);
// Computes the complete screen file of that name; false for an unknown name.
bool generateScreenFile(const char* name, std::vector<unsigned char>& file);
