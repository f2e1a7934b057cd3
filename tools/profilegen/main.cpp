// profilegen: writes the printer's ICC profile.
// Usage: profilegen [--composite] <output.icc> [source.icc]
//   source: the generic CMYK profile the raster arrives in; --composite: neutrals with all four toners
#include "tools/profilegen/ProfileBuilder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Reads the source CMYK profile into memory, has buildPrinterProfile turn it into the printer's
// profile and writes the result to the named output. The output is opened only after the build has
// succeeded, so an unusable source leaves an existing file as it was. Exit status 2 means wrong
// usage, 1 a failed read, build or write.
int main(int argc, char** argv)
{
    // Saved before the shift below, which leaves --composite in argv[0].
    const char* program = argv[0];
    profilegen::BlackGeneration black = profilegen::BlackGeneration::Replace;
    if (argc > 1 && std::string(argv[1]) == "--composite") {
        black = profilegen::BlackGeneration::Composite;
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s [--composite] <output.icc> [source.icc]\n", program);
        return 2;
    }
    const char* sourcePath = argc == 3 ? argv[2] : profilegen::kDefaultSourceProfile;
    std::ifstream in(sourcePath, std::ios::binary);
    // A file that does not open yields no characters, so the empty check covers it too.
    std::vector<unsigned char> source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (source.empty()) {
        std::fprintf(stderr, "profilegen: cannot read the source profile %s\n", sourcePath);
        return 1;
    }
    std::vector<unsigned char> profile = profilegen::buildPrinterProfile(source.data(), source.size(), black);
    if (profile.empty()) {
        std::fprintf(stderr, "profilegen: building the profile failed\n");
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(profile.data(), 1, profile.size(), f) != profile.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "profilegen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
