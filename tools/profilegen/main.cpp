// profilegen: writes the printer's ICC profile.  Usage: profilegen <output.icc>
#include "tools/profilegen/ProfileBuilder.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.icc>\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> profile = profilegen::buildPrinterProfile();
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
