/*
 * Has Ghostscript print the document's page count and turns that output into a number, with 0 for
 * a failure. The child is watched for cancel and processor time while its output is read, and
 * reaped only after both watches are off. The count can then be cut to the job's page range.
 */
#include "app/PdfPageCount.h"

#include "app/CancelWatch.h"
#include "app/GhostscriptChild.h"
#include "app/PageTimeLimit.h"
#include "app/PdfPlacement.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// The document is opened as for printing (from its descriptor, never by name) and only its
// page tree is read: no page is drawn.
std::vector<std::string> countArguments()
{
    const std::string document = "/dev/fd/" + std::to_string(kPdfDescriptor);
    // -dSAFER restricts file access, so the one path the program opens is permitted explicitly.
    return {"gs",
            "-q",
            "-dNODISPLAY",
            "-dNOPAUSE",
            "-dBATCH",
            "-dSAFER",
            "-sMosaicPdf=" + document,
            "--permit-file-read=" + document,
            "-c",
            "MosaicPdf (r) file runpdfbegin pdfpagecount = runpdfend"};
}

} // namespace

unsigned countPdfPages(pappl_job_t* job, const char* file, CancelWatch& cancel, unsigned secondsLimit)
{
    int fd = -1;
    const pid_t gs = spawnGhostscript(countArguments(), file, &fd);
    if (gs == 0)
        return 0;
    cancel.watchChild(gs);
    std::string out;
    {
        PageTimeLimit limit(job, gs, secondsLimit);
        char buffer[256];
        ssize_t n;
        // A count is a few digits; anything longer is not one.
        while (out.size() < 64 && ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                out.append(buffer, (size_t)n);
        // Closed before the wait, so that a child with more to write fails instead of blocking.
        close(fd);
        cancel.watchChild(0);
    }
    int status = 0;
    while (waitpid(gs, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    char* end = nullptr;
    const unsigned long pages = strtoul(out.c_str(), &end, 10);
    // Output that does not start with a number gives 0, as does a count above 1000000.
    return end != out.c_str() && pages <= 1000000 ? (unsigned)pages : 0;
}

int printedPages(unsigned pages, const pappl_pr_options_t& options)
{
    // Pages 3 to 100 of a 12-page document make 10; a range starting at 15 makes 0.
    const unsigned first = std::max(1u, options.first_page);
    const unsigned last = std::min(pages, options.last_page);
    return last >= first ? (int)(last - first + 1) : 0;
}
