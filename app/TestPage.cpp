/*
 * Prints the sample page for jobs that arrive as CUPS command files. The button's callback writes
 * such a file itself, so its job takes the same path as a client's: the format callback knows it
 * by its first line, and the filter parses it and prints at most one page.
 */
#include "app/TestPage.h"

#include "app/JobOptions.h"
#include "app/PrintJob.h"
#include "raster/CommandFile.h"
#include "samplepage/SamplePageJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kTestPageCommands[] = "#CUPS-COMMAND\nPrintSelfTestPage\n";
constexpr char kFirstLine[] = "#CUPS-COMMAND";

// False when the job has no file, the file cannot be opened or read, or the text does not parse.
// The descriptor is closed before parsing, whatever the read gave.
bool commandsOf(pappl_job_t* job, std::vector<std::string>* commands)
{
    const char* file = papplJobGetFilename(job);
    const int fd = file ? open(file, O_RDONLY | O_CLOEXEC) : -1;
    std::string text;
    const bool read = fd >= 0 && readCommandText(fd, &text);
    if (fd >= 0)
        close(fd);
    return read && parseCommandFile(text, commands);
}

} // namespace

const char* testPageFile(pappl_printer_t* printer, char* buffer, size_t size)
{
    const int n = snprintf(buffer, size, "%s/mosaic-test-page-XXXXXX", papplGetTempDir());
    // A name cut short by snprintf (n >= size) would lack the closing XXXXXX that mkostemp
    // replaces in place, so it is refused first.
    const int fd = n > 0 && (size_t)n < size ? mkostemp(buffer, O_CLOEXEC) : -1;
    const size_t length = sizeof kTestPageCommands - 1;
    const bool written = fd >= 0 && write(fd, kTestPageCommands, length) == (ssize_t)length;
    if (fd >= 0 && (close(fd) != 0 || !written))
        unlink(buffer);
    if (fd < 0 || !written) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page's job could not be written: %s", strerror(errno));
        return nullptr;
    }
    return buffer;
}

const char* commandFileFormat(const unsigned char* header, size_t size, void*)
{
    const size_t n = sizeof kFirstLine - 1;
    // size must exceed n because header[n] is read: the 13 characters alone are refused, and so is
    // "#CUPS-COMMANDS".
    return size > n && memcmp(header, kFirstLine, n) == 0 && (header[n] == '\n' || header[n] == '\r')
               ? kCommandFileFormat
               : nullptr;
}

bool printCommandFile(pappl_job_t* job, pappl_device_t* device, void*)
{
    std::vector<std::string> commands;
    if (!commandsOf(job, &commands)) {
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "The document is not a CUPS command file");
        return false;
    }
    bool selfTest = false;
    for (const std::string& command : commands) {
        if (isCommand(command, kPrintSelfTestPage))
            selfTest = true;
        else
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The printer does not support the command %s", command.c_str());
    }
    // Unsupported commands do not fail the job: it ends well without a page.
    if (!selfTest)
        return true;
    // One page: a two-sided default leaves it one-sided, as PAPPL does for any one-page job.
    const PrintOptions options(papplJobCreatePrintOptions(job, 1, true));
    if (!options) {
        papplJobSetMessage(job, "The job's options could not be read");
        return false;
    }
    const JobSettings settings = jobSettings(job, *options);
    papplJobSetImpressions(job, 1);
    PrintJob printJob(job, device, true);
    const bool printed = printSamplePage(printJob.pipeline(), settings, pageSetup(*options, settings));
    // finish() stands first so that it runs even when the page failed.
    return printJob.finish() && printed;
}
