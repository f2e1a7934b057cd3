// The twelve screen files linked into the program as read-only bytes, found by file name.
#pragma once

#include <cstdint>

struct BuiltinScreenFile {
    const char* name;           // e.g. "KARVELC1_Mac.bin"
    const unsigned char* bytes; // the whole screen file
    int32_t size;
};

// Exact, case-sensitive match of the file name; null when there is no such file.
const BuiltinScreenFile* findBuiltinScreen(const char* name);
// All twelve, for the checks that walk every built-in screen.
const BuiltinScreenFile* builtinScreens(int32_t* count);
