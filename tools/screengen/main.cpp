// mosaic_screengen <directory>: writes the twelve built-in screen files into the directory.
#include "tools/screengen/ScreenGen.h"

#include <cstdio>
#include <string>
#include <vector>

// Generates each built-in screen by name and writes it into the given directory, stopping with
// status 1 at the first file that cannot be written; files finished before that stay there.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    int count = 0;
    const char* const* names = screenGenFileNames(&count);
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> file;
        generateScreenFile(names[i], file);
        std::string path = std::string(argv[1]) + "/" + names[i];
        FILE* f = fopen(path.c_str(), "wb");
        // fclose flushes the buffered bytes, so its result counts as part of the write.
        if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        fprintf(stderr, "%s: %zu bytes\n", names[i], file.size());
    }
    return 0;
}
