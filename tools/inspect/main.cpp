// mosaic-inspect: looks into a printer stream without printing it.
//   mosaic-inspect dump FILE [--json]
//   mosaic-inspect verify FILE
//   mosaic-inspect render FILE --out PREFIX [--planes] [--as-sent] [--shrink N] [--region X,Y,W,H]
// Exit status: 0 when the stream is sound, 1 at the first fault (named with its offset),
// 2 for a usage error or an unreadable file.
#include "tools/inspect/PageRenderer.h"
#include "tools/inspect/PayloadCheck.h"
#include "tools/inspect/StreamDump.h"
#include "tools/inspect/StreamReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace inspect;

namespace {

// Prints to stderr and returns 2, the exit status for a usage error, so main can write `return
// usage();`.
int usage()
{
    fprintf(stderr, "usage: mosaic-inspect dump FILE [--json]\n"
                    "       mosaic-inspect verify FILE\n"
                    "       mosaic-inspect render FILE --out PREFIX [--planes] [--as-sent] [--shrink N]\n"
                    "                             [--region X,Y,W,H]\n"
                    "  dump    every record with its offset and decoded fields\n"
                    "  verify  checks the record grammar and decodes every payload; exit 0 or 1\n"
                    "  render  one PNG per page (PREFIX-pageN.png) of the toners as printed, back sides\n"
                    "          turned over the long edge; --planes adds one image per toner,\n"
                    "          --as-sent keeps back sides as sent, --shrink N averages N x N pixels,\n"
                    "          --region draws only that window (page pixels)\n");
    return 2;
}

// Names what was wrong before the usage, so a long command line need not be searched by eye.
int usageError(const std::string& what)
{
    fprintf(stderr, "mosaic-inspect: %s\n", what.c_str());
    // Passes on the 2 from usage(), so each failed check in main ends with a single return
    // statement.
    return usage();
}

// The command an option belongs to, or null for an unknown option.
const char* optionCommand(const std::string& option)
{
    if (option == "--json")
        return "dump";
    if (option == "--out" || option == "--planes" || option == "--as-sent" || option == "--shrink" ||
        option == "--region")
        return "render";
    return nullptr;
}

// Appends the file's bytes to the vector; the path "-" reads standard input instead. On failure it
// prints its own message, so the caller only has to return 2. After a read error the vector still
// holds the chunks that arrived before it.
bool readWholeFile(const char* path, std::vector<unsigned char>* bytes)
{
    FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "mosaic-inspect: %s: %s\n", path, strerror(errno));
        return false;
    }
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    // fread gives 0 both at the end of the input and on an error, so only ferror tells a complete
    // read from a broken one.
    const bool ok = !ferror(f);
    if (!ok)
        fprintf(stderr, "mosaic-inspect: %s: read error\n", path);
    // Standard input was not opened here, so it is left open.
    if (f != stdin)
        fclose(f);
    return ok;
}

// Gives the offset in decimal and in hex, so offset 4096 appears as "offset 4096 (0x1000)".
void reportFault(const char* path, const Fault& fault)
{
    fprintf(stderr, "mosaic-inspect: %s: offset %zu (0x%zx): %s\n", path, fault.offset, fault.offset,
            fault.what.c_str());
}

// Builds the text after "ok," in verify's result. One page of a colour duplex job at depth 4 gives
// "1 page, colour, depth 4, duplex"; without a job record only the page count and a possible ",
// cancelled" remain.
std::string summary(const StreamLayout& layout)
{
    std::string text = std::to_string(layout.pages.size()) + (layout.pages.size() == 1 ? " page" : " pages");
    if (layout.hasJob) {
        text += layout.job.colour ? ", colour" : ", gray";
        text += ", depth " + std::to_string(layout.job.depth);
        text += layout.job.duplex() ? ", duplex" : ", simplex";
    }
    if (layout.cancelled)
        text += ", cancelled";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    const char* path = argv[2];
    if (command != "dump" && command != "verify" && command != "render")
        return usageError("unknown command '" + command + "'");
    bool json = false, planes = false, asSent = false;
    const char* prefix = nullptr;
    unsigned shrink = 1;
    // All zeros stand for "no --region given": the parser below refuses a zero width or height, so
    // a region that was given can be told apart from this default.
    unsigned region[4] = {0, 0, 0, 0};
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* owner = optionCommand(arg);
        if (!owner)
            return usageError("unknown option '" + arg + "'");
        // One side is a std::string, so this compares the text and not the pointers.
        if (command != owner)
            return usageError("option '" + arg + "' is not one of " + command + "'s");
        // An option listed here must also read its value with ++i in its branch below, or the
        // value would be taken for the next option. The check that follows keeps that ++i inside
        // argv: with argc 5 and "--out" at index 4 there is no value left.
        const bool takesValue = arg == "--out" || arg == "--region" || arg == "--shrink";
        if (takesValue && i + 1 == argc)
            return usageError("option '" + arg + "' needs a value");
        if (arg == "--json") {
            json = true;
        } else if (arg == "--planes") {
            planes = true;
        } else if (arg == "--as-sent") {
            asSent = true;
        } else if (arg == "--out") {
            prefix = argv[++i];
        } else if (arg == "--region") {
            const char* value = argv[++i];
            // The count is tested first, so width and height are looked at only when all four
            // numbers were converted. "0,0,600,400" passes; "0,0,600" converts three and is
            // refused.
            if (sscanf(value, "%u,%u,%u,%u", &region[0], &region[1], &region[2], &region[3]) != 4 || !region[2] ||
                !region[3])
                return usageError("bad value '" + std::string(value) + "' for '" + arg + "'");
        } else if (arg == "--shrink") {
            const char* value = argv[++i];
            char* end = nullptr;
            const long n = strtol(value, &end, 10);
            // A character left at end refuses input such as "4x". An empty value leaves nothing at
            // end but converts to 0, which the lower bound refuses; a number too large for long
            // becomes LONG_MAX and fails the upper one.
            if (*end || n < 1 || n > 64)
                return usageError("bad value '" + std::string(value) + "' for '" + arg + "'");
            shrink = static_cast<unsigned>(n);
        }
    }
    if (command == "render" && !prefix)
        return usageError("render needs '--out PREFIX'");

    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, &bytes))
        return 2;
    StreamLayout layout;
    Fault fault;
    // The result is kept instead of ending the program here, because dump and render still use the
    // part of the layout read before the fault.
    const bool readOk = readStream(bytes.data(), bytes.size(), &layout, &fault);

    if (command == "dump") {
        if (json)
            dumpJson(stdout, bytes.data(), layout, readOk ? nullptr : &fault);
        else
            dumpText(stdout, bytes.data(), layout, readOk ? nullptr : &fault);
        return readOk ? 0 : 1;
    }
    if (command == "verify") {
        // The payloads are checked only after a full read, so a fault from readStream is not
        // overwritten by a later one.
        if (!readOk || !checkPayloads(bytes.data(), layout, &fault)) {
            reportFault(path, fault);
            return 1;
        }
        printf("%s: ok, %s\n", path, summary(layout).c_str());
        return 0;
    }

    // render: every page read before a fault is still drawn.
    RenderOptions options;
    options.planes = planes;
    options.asSent = asSent;
    options.shrink = shrink;
    options.regionX = region[0];
    options.regionY = region[1];
    options.regionWidth = region[2];
    options.regionHeight = region[3];
    std::vector<std::string> written;
    // A fault in reading already settles the status at 1, even if each page drawn below succeeds.
    int status = readOk ? 0 : 1;
    for (size_t i = 0; i < layout.pages.size(); ++i) {
        const PageInfo& page = layout.pages[i];
        // After a failed read the last page may lack bands, for example 5 read of a bandCount of
        // 8, and is then not drawn. If it has all its bands, the fault came after it and it is
        // drawn like the others.
        if (!readOk && i + 1 == layout.pages.size() && !page.complete())
            break;
        Fault renderFault;
        // A page that fails is reported and the loop goes on, so one bad payload does not cost the
        // pages after it.
        if (!renderPage(bytes.data(), layout, i, prefix, options, &written, &renderFault)) {
            reportFault(path, renderFault);
            status = 1;
        }
    }
    // The file names go to stdout and the faults to stderr, so the list of images can be piped on
    // its own.
    for (const std::string& file : written)
        printf("%s\n", file.c_str());
    if (!readOk)
        reportFault(path, fault);
    return status;
}
