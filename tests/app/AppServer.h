// Test support for the Printer Application: the real server, started by the test on
// 127.0.0.1 with a free port and its own spool, state and log under a temporary folder; its
// sub-commands; and IPP requests to it through libcups.
#pragma once

#include "tests/support/RasterFixture.h"

#include <cups/cups.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace apptest {

using Result = mosaictest::FilterRun;

// A TCP port on 127.0.0.1 that nothing listens on at the moment.
int freePort();

// Runs argv[0] (searched in PATH) and collects its output.
Result run(const std::vector<std::string>& argv);

class AppServer {
public:
    // The server's files go under root: spool/, state/app.state, log.
    explicit AppServer(const std::string& root);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Starts "mosaic-printer-app server" with the extra -o options; false (why in *error) when
    // it did not answer IPP.
    bool start(std::string* error, const std::vector<std::string>& options = {});
    // "mosaic-printer-app shutdown", then waits until the process has ended; true when it did.
    bool shutdown();
    // SIGTERM, as systemd stops a service, then waits until the process has ended; true when
    // it ended by itself with status 0.
    bool terminate();
    // Runs a sub-command of mosaic-printer-app on this server. PAPPL 1.3's "printers" and
    // "shutdown" ignore -u and talk to the server through its local socket, which is
    // /run/mosaic-printer-app.sock for root unless SNAP_COMMON names another folder: each test
    // server has its own there, so that a test never reaches another server.
    Result command(const std::vector<std::string>& args) const;
    // Adds a printer with the driver "mosaic" through the "add" sub-command; its device is
    // a folder of its own (file://), where each job leaves one file.
    Result addPrinter(const std::string& name);
    // The same with the given device URI.
    Result addPrinter(const std::string& name, const std::string& deviceUri) const;

    // Empty while the server runs; else how it ended, with its standard error and log's end.
    std::string ended();

    int port() const { return serverPort; }
    pid_t pid() const { return serverPid; }
    const std::string& root() const { return rootPath; }
    std::string systemUri() const;
    std::string printerUri(const std::string& name) const;
    std::string printerResource(const std::string& name) const { return "/ipp/print/" + name; }
    std::string outputFolder(const std::string& name) const { return rootPath + "/out-" + name; }
    std::string stateFile() const { return rootPath + "/state/app.state"; }
    std::string spoolFolder() const { return rootPath + "/spool"; }
    std::string log() const;
    // The job's files in the spool (its document, its saved attributes), once none is left or
    // after a bounded wait: the server removes the attributes as it saves its state after the job.
    std::vector<std::string> jobSpoolFiles(int jobId) const;
    // Waits until the printer has been up for a second (ipptool checks printer-up-time > 0).
    void waitUntilUp(const std::string& printer) const;

private:
    // Waits until the process has ended; true when it ended with status 0.
    bool waitForExit();

    std::string rootPath;
    int serverPort = 0;
    pid_t serverPid = -1;
};

// One server with one printer, for a whole test suite: made in SetUpTestSuite, gone in
// TearDownTestSuite.
struct SuiteServer {
    explicit SuiteServer(const std::string& printer);
    mosaictest::TempDir dir;
    AppServer server;
    bool started = false;
    std::string error; // why it did not start
};

// The stream a job left, after mosaic-inspect verify has checked it (*verified: whether it
// passed, with its output in *why).
struct CheckedStream {
    bool verified = false;
    std::string why;
    std::string bytes;
};
CheckedStream verifiedStream(const std::string& path);

// A connection to the server.
http_t* connect(const AppServer& server);

// What the server answered to a Print-Job.
struct Submission {
    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    int jobId = 0; // also on a refusal, when the server made a job before it refused
    std::string message;
};
// Sends a job (Print-Job with the file, named after it: the printer's device writes one file
// per job name). addAttributes adds the job's own attributes to the request.
Submission submitFile(const AppServer& server, const std::string& printer, const std::string& file,
                      const std::string& format, const std::function<void(ipp_t*)>& addAttributes = nullptr);
// The same, answering the job's id, or 0 (with the status message in *error).
int printFile(const AppServer& server, const std::string& printer, const std::string& file, const std::string& format,
              const std::function<void(ipp_t*)>& addAttributes = nullptr, std::string* error = nullptr);

// Asks for A6 paper (addAttributes): small pages print quickly.
void onA6(ipp_t* request);

struct JobStatus {
    bool answered = false; // whether the server answered at all
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    int impressionsCompleted = -1;
    int impressions = -1; // the job's total, once known
    int mediaSheets = -1;
    std::string message;
    std::string reasons;
};
JobStatus jobStatus(const AppServer& server, const std::string& printer, int jobId);
// Polls the job until it has ended (completed, aborted or cancelled) or the server no longer
// answers.
JobStatus waitForJob(const AppServer& server, const std::string& printer, int jobId);
// Polls the job until its job-state-message starts with `prefix` (bounded); answers its last status.
JobStatus waitForJobMessage(const AppServer& server, const std::string& printer, int jobId, const std::string& prefix);
// Polls the job until it is processing and its output file holds at least `bytes` bytes.
bool waitForOutput(const AppServer& server, const std::string& printer, int jobId, size_t bytes);
// The printer's attributes of those names, each as "name=value[,value...]".
std::vector<std::string> printerAttributes(const AppServer& server, const std::string& printer,
                                           const std::vector<std::string>& names);
// The body of an HTTP GET of the path, or "" when it fails.
std::string httpGetText(const AppServer& server, const std::string& path);
// Fills in and submits the form of the page at `path` as a browser does: GETs the page for the
// form's session token, then POSTs the fields (name, value) with it, URL-encoded. Answers the
// body of the page the POST returns, or "" when it fails.
std::string httpSubmitForm(const AppServer& server, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& fields);
bool cancelJob(const AppServer& server, const std::string& printer, int jobId);

// A memory figure of the process from /proc/PID/status ("VmRSS", "VmHWM"), in KiB; -1 when
// unknown.
long memoryKiB(pid_t pid, const std::string& field);
// Under AddressSanitizer the server's memory holds the sanitizer's shadow and its quarantine of
// freed blocks, which grows with every job: the figures say nothing of the server's own, so
// memory bounds are held in the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryBoundsHold = false;
#else
constexpr bool kMemoryBoundsHold = true;
#endif

// The processes whose parent is pid and that still run (zombies left out), each as
// "PID (NAME)".
std::vector<std::string> childrenOf(pid_t pid);

// The files the printer's device has written, oldest first.
std::vector<std::string> outputFiles(const AppServer& server, const std::string& printer);

} // namespace apptest
