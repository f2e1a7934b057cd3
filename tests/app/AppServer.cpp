/*
 * Runs the printer application as a child process on a loopback port and drives it as its users
 * would: by command line, IPP requests and web forms. A test starts the server, adds a printer,
 * submits files, then polls the job's state, the output folder or the spool folder until the
 * awaited thing happens or the polls run out. The helpers open a connection for each request and
 * close it again, so between calls they share only the server's port, folders and process. The
 * process id is set to -1 wherever a poll reaps the child, so that no later signal or wait uses a
 * stale id.
 */
#include "tests/app/AppServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace apptest {

namespace {

// Bounds of the waits: generous, so that a slow sanitizer build is never cut short, and
// finite, so that a broken server fails the test instead of hanging it.
constexpr int kStartPolls = 300;    // x 100 ms
// Five minutes of sleeping, to which the requests add their own time. waitForOutput uses the same
// count with 20 ms pauses, so it sleeps for one minute at most.
constexpr int kJobPolls = 3000;     // x 100 ms
constexpr int kShutdownPolls = 900; // x 100 ms
constexpr int kSpoolPolls = 100;    // x 100 ms
constexpr std::chrono::milliseconds kPoll(100);

// Builds a request about one job. Its callers hand it to cupsDoRequest, which frees it, so they
// must not delete it themselves. The printer's URI and the job's id together name the target and
// go into the operation group.
ipp_t* jobRequest(ipp_op_t op, const AppServer& server, const std::string& printer, int jobId)
{
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    return request;
}

} // namespace

int freePort()
{
    // The address leaves the port at 0, which makes the kernel choose an unused one, and
    // getsockname tells which. The socket is closed again so that the server can bind the port.
    // The result is 0 when either call fails.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// Under the sanitizers, the app's processes report leaks of their own code, not PAPPL's.
const std::string kLeakSuppressions = "LSAN_OPTIONS=suppressions=" + std::string(MOSAIC_APP_SOURCE_DIR) + "/lsan.supp";

Result run(const std::vector<std::string>& argv)
{
    // The first argument is both the program to run and its argv[0], so the list must not be
    // empty.
    return mosaictest::runProcess(argv[0], argv, {kLeakSuppressions});
}

AppServer::AppServer(const std::string& root) : rootPath(root) {}

AppServer::~AppServer()
{
    // The check matters because kill with 0 or -1 would signal a whole group of processes instead
    // of one child. The blocking wait after SIGKILL reaps the child, so no zombie is left behind.
    if (serverPid > 0) {
        kill(serverPid, SIGKILL);
        waitpid(serverPid, nullptr, 0);
    }
}

std::string AppServer::systemUri() const
{
    return "ipp://127.0.0.1:" + std::to_string(serverPort) + "/ipp/system";
}

std::string AppServer::printerUri(const std::string& name) const
{
    return "ipp://127.0.0.1:" + std::to_string(serverPort) + printerResource(name);
}

std::string AppServer::log() const
{
    return mosaictest::readFile(rootPath + "/log");
}

// Launches the server and returns true once it has answered an IPP request with OK. On failure
// error receives the reason together with the logs, so it must not be null. When the polls run out
// the child is still running, and its id is kept so that the destructor can end it.
bool AppServer::start(std::string* error, const std::vector<std::string>& options)
{
    serverPort = freePort();
    std::vector<std::string> argv = {MOSAIC_APP_BIN, "server", "-o", "server-port=" + std::to_string(serverPort), "-o",
                                     "spool-directory=" + spoolFolder(), "-o", "state-file=" + stateFile(), "-o",
                                     "log-file=" + rootPath + "/log", "-o", "log-level=debug", "-o",
                                     // Tests read the whole log: a rotated one would hide its start.
                                     "log-max-size=0"};
    // Each option becomes a further -o pair after the fixed ones.
    for (const std::string& o : options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    const std::string out = rootPath + "/server.out";
    serverPid = fork();
    if (serverPid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both outputs share one open file and thus one write position, so their lines follow each
        // other instead of overwriting.
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        // The pointers refer to the strings in the child's own copy of argv, which live until
        // execv replaces the process. execv needs the null pointer added below as the end of the
        // list.
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // putenv keeps the pointer it is given instead of copying, which works here because the
        // string is a global constant. setenv below makes its own copy.
        putenv(const_cast<char*>(kLeakSuppressions.c_str()));
        setenv("SNAP_COMMON", rootPath.c_str(), 1);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers
        // inherited from the test program, which would otherwise run or be written a second time.
        _exit(127);
    }
    for (int i = 0; i < kStartPolls; ++i) {
        // An open port does not yet prove that the server handles requests, so a real one must
        // succeed before the start counts as done.
        if (http_t* http = connect(*this)) {
            ipp_t* request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, systemUri().c_str());
            ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
            const bool ok = response && ippGetStatusCode(response) == IPP_STATUS_OK;
            ippDelete(response);
            httpClose(http);
            if (ok)
                return true;
        }
        int status;
        // WNOHANG makes this a check and not a wait. A child that has ended is reported at once
        // instead of after all the polls.
        if (waitpid(serverPid, &status, WNOHANG) == serverPid) {
            serverPid = -1;
            *error = "the server ended at start-up:\n" + mosaictest::readFile(out) + log();
            return false;
        }
        std::this_thread::sleep_for(kPoll);
    }
    *error = "the server did not answer on port " + std::to_string(serverPort) + "\n" + log();
    return false;
}

// Tells how the server ended, or gives an empty text while it runs or when there is no child to
// ask about. The call that finds it ended also reaps it, so the report is given once and later
// calls return nothing.
std::string AppServer::ended()
{
    int status = 0;
    if (serverPid <= 0 || waitpid(serverPid, &status, WNOHANG) != serverPid)
        return "";
    serverPid = -1;
    const std::string how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                : "exit status " + std::to_string(WEXITSTATUS(status));
    const std::string text = log();
    // Only the last 4000 characters of the log are kept: a log of 10,000 is cut from position
    // 6000, a shorter one is given whole.
    return "the server ended (" + how + ")\n" + mosaictest::readFile(rootPath + "/server.out") +
           text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

Result AppServer::command(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv = {MOSAIC_APP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // Commands get the same SNAP_COMMON as the server process, so both work with the same folder.
    return mosaictest::runProcess(argv[0], argv, {kLeakSuppressions, "SNAP_COMMON=" + rootPath});
}

bool AppServer::shutdown()
{
    if (serverPid <= 0)
        return false;
    const Result r = command({"shutdown", "-u", systemUri()});
    // A refused command ends the test here, without waiting. The process id is then still set, and
    // the destructor ends the server.
    return r.status == 0 && waitForExit();
}

bool AppServer::terminate()
{
    return serverPid > 0 && kill(serverPid, SIGTERM) == 0 && waitForExit();
}

// Polls until the child has ended and been reaped. True means it exited by itself with status 0;
// death by a signal or another status gives false. When the polls run out the id stays set, so the
// server can still be killed later.
bool AppServer::waitForExit()
{
    // PAPPL looks at a shutdown request when its loop wakes: a connection wakes it.
    for (int i = 0; i < kShutdownPolls; ++i) {
        int status;
        if (waitpid(serverPid, &status, WNOHANG) == serverPid) {
            serverPid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (http_t* http = connect(*this))
            httpClose(http);
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

Result AppServer::addPrinter(const std::string& name)
{
    const std::string folder = outputFolder(name);
    // The result is not looked at, so a folder that exists already is simply used again.
    mkdir(folder.c_str(), 0700);
    return addPrinter(name, "file://" + folder + "/");
}

Result AppServer::addPrinter(const std::string& name, const std::string& deviceUri) const
{
    return command({"add", "-u", systemUri(), "-d", name, "-v", deviceUri, "-m", "mosaic"});
}

// Gives the job's files that are still in the spool folder. It returns as soon as there are none,
// so a nonempty result means they were still there after all polls, about ten seconds of sleeping.
std::vector<std::string> AppServer::jobSpoolFiles(int jobId) const
{
    // PAPPL names a job's files after its printer and id ("p00001j000000007-name.ext").
    char mark[32];
    // Job 7 gives "j000000007-". The letter, the padding and the dash enclose the number, so job
    // 17 does not match.
    snprintf(mark, sizeof mark, "j%09d-", jobId);
    std::vector<std::string> found;
    for (int i = 0; i < kSpoolPolls; ++i) {
        // Starts afresh on every poll, so the result is the latest listing and not a sum of all of
        // them.
        found.clear();
        if (DIR* d = opendir(spoolFolder().c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).find(mark) != std::string::npos)
                    found.push_back(e->d_name);
            closedir(d);
        }
        if (found.empty())
            break;
        // A request wakes the server's loop, which saves its state.
        if (http_t* http = connect(*this))
            httpClose(http);
        std::this_thread::sleep_for(kPoll);
    }
    return found;
}

void AppServer::waitUntilUp(const std::string& printer) const
{
    for (int i = 0; i < kStartPolls; ++i) {
        const std::vector<std::string> up = printerAttributes(*this, printer, {"printer-up-time"});
        // The entry reads "printer-up-time=12", and the number starts just after the equals sign.
        // An empty list, from a server that does not answer or lacks the attribute, also ends the
        // wait.
        if (up.empty() || atoi(up[0].c_str() + up[0].find('=') + 1) > 0)
            return;
        std::this_thread::sleep_for(kPoll);
    }
}

// Starts a server and adds one printer, with the outcome in started and error. The server takes
// its root from dir, so dir must be declared before it in the class: members are initialised in
// that order and destroyed in reverse. After a successful start, error holds the output of the add
// command even if that succeeded.
SuiteServer::SuiteServer(const std::string& printer) : server(dir.path)
{
    started = server.start(&error);
    if (started) {
        const Result added = server.addPrinter(printer);
        started = added.status == 0;
        error = added.out + added.err;
    }
}

CheckedStream verifiedStream(const std::string& path)
{
    CheckedStream s;
    const Result verify = run({MOSAIC_INSPECT_BIN, "verify", path});
    s.verified = verify.status == 0;
    s.why = verify.out + verify.err;
    s.bytes = mosaictest::readFile(path);
    return s;
}

http_t* connect(const AppServer& server)
{
    // Plain HTTP over IPv4 in blocking mode, giving up after 5000 ms. The result is null on
    // failure; otherwise the caller closes it.
    return httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
}

Submission submitFile(const AppServer& server, const std::string& printer, const std::string& file,
                      const std::string& format, const std::function<void(ipp_t*)>& addAttributes)
{
    Submission submitted;
    http_t* http = connect(server);
    if (!http) {
        submitted.message = "no connection";
        return submitted;
    }
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    // The file device names each job's file after the job: one name per document.
    const std::string name = file.substr(file.rfind('/') + 1);
    // For "/tmp/a/doc.pdf" the name is "doc.pdf". Without a slash rfind gives npos, and adding 1
    // wraps to 0, so the whole text is used.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
    // Called after the operation attributes are in place, because IPP wants that group before the
    // job attributes a caller adds.
    if (addAttributes)
        addAttributes(request);
    // This call frees the request whatever the outcome. The answer may be null, which
    // ippFindAttribute and ippDelete accept.
    ipp_t* response = cupsDoFileRequest(http, request, server.printerResource(printer).c_str(), file.c_str());
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER))
        submitted.jobId = ippGetInteger(attr, 0);
    // libcups keeps the last error per thread, so it is read before another request can replace
    // it.
    submitted.status = cupsLastError();
    submitted.message = cupsLastErrorString();
    ippDelete(response);
    httpClose(http);
    return submitted;
}

void onA6(ipp_t* request)
{
    // Goes into the job group, so it has to run after the operation attributes, as submitFile sees
    // to.
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, "iso_a6_105x148mm");
}

int printFile(const AppServer& server, const std::string& printer, const std::string& file, const std::string& format,
              const std::function<void(ipp_t*)>& addAttributes, std::string* error)
{
    const Submission submitted = submitFile(server, printer, file, format, addAttributes);
    // The text is written only when there is no job id; after a success error keeps what it held.
    if (!submitted.jobId && error)
        *error = submitted.message;
    return submitted.jobId;
}

JobStatus jobStatus(const AppServer& server, const std::string& printer, int jobId)
{
    JobStatus status;
    http_t* http = connect(server);
    if (!http) {
        status.message = "no answer from the server";
        return status;
    }
    // Says only that a connection was made. If the request itself fails, the fields below keep
    // their initial values while this stays true.
    status.answered = true;
    ipp_t* response = cupsDoRequest(http, jobRequest(IPP_OP_GET_JOB_ATTRIBUTES, server, printer, jobId),
                                    server.printerResource(printer).c_str());
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        status.state = (ipp_jstate_t)ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-impressions-completed", IPP_TAG_INTEGER))
        status.impressionsCompleted = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-impressions", IPP_TAG_INTEGER))
        status.impressions = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-media-sheets", IPP_TAG_INTEGER))
        status.mediaSheets = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT))
        status.message = ippGetString(a, 0, nullptr);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            status.reasons += std::string(i ? "," : "") + ippGetString(a, i, nullptr);
    ippDelete(response);
    httpClose(http);
    return status;
}

JobStatus waitForJob(const AppServer& server, const std::string& printer, int jobId)
{
    JobStatus status;
    for (int i = 0; i < kJobPolls; ++i) {
        status = jobStatus(server, printer, jobId);
        // The IPP states are ordered: pending, held, processing and stopped are 3 to 6, while
        // canceled, aborted and completed are 7 to 9, so this comparison finds every final state.
        // A lost connection also ends the wait. After the last poll the caller gets a state that
        // is not final.
        if (status.state >= IPP_JSTATE_CANCELED || !status.answered)
            return status;
        std::this_thread::sleep_for(kPoll);
    }
    return status;
}

JobStatus waitForJobMessage(const AppServer& server, const std::string& printer, int jobId, const std::string& prefix)
{
    JobStatus status;
    for (int i = 0; i < kJobPolls; ++i) {
        status = jobStatus(server, printer, jobId);
        // rfind from position 0 can match only at the start, so this tests for the prefix, and an
        // empty prefix matches at once. A job that ends first is returned too, so the caller must
        // look at the message.
        if (status.message.rfind(prefix, 0) == 0 || status.state >= IPP_JSTATE_CANCELED || !status.answered)
            return status;
        std::this_thread::sleep_for(kPoll);
    }
    return status;
}

// Waits until a file has grown to the given size while the job is still processing, so that a test
// can act in the middle of a job. It looks at every file in the printer's folder, so a large one
// from an earlier job satisfies it as well.
bool waitForOutput(const AppServer& server, const std::string& printer, int jobId, size_t bytes)
{
    for (int i = 0; i < kJobPolls; ++i) {
        const JobStatus status = jobStatus(server, printer, jobId);
        if (status.state >= IPP_JSTATE_CANCELED)
            return false;
        for (const std::string& file : outputFiles(server, printer)) {
            struct stat st;
            if (status.state == IPP_JSTATE_PROCESSING && stat(file.c_str(), &st) == 0 && (size_t)st.st_size >= bytes)
                return true;
        }
        // Shorter than the usual pause, to notice the growing file before the job is over.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns "name=value" texts in the order of names. An attribute the server does not send is left
// out, so positions match the request only when all are present; without a connection the list is
// empty.
std::vector<std::string> printerAttributes(const AppServer& server, const std::string& printer,
                                           const std::vector<std::string>& names)
{
    std::vector<std::string> found;
    http_t* http = connect(server);
    if (!http)
        return found;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    std::vector<const char*> requested;
    for (const std::string& n : names)
        requested.push_back(n.c_str());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", (int)requested.size(), nullptr,
                  requested.data());
    ipp_t* response = cupsDoRequest(http, request, server.printerResource(printer).c_str());
    for (const std::string& n : names) {
        if (ipp_attribute_t* a = ippFindAttribute(response, n.c_str(), IPP_TAG_ZERO)) {
            // Longer values are cut to fit, at most 8191 characters.
            char value[8192];
            ippAttributeString(a, value, sizeof value);
            found.push_back(n + "=" + value);
        }
    }
    ippDelete(response);
    httpClose(http);
    return found;
}

namespace {

// The body of the answer to the request just sent, when it is 200 OK; else "".
std::string okBody(http_t* http)
{
    std::string body;
    http_status_t status;
    // httpUpdate gives HTTP_STATUS_CONTINUE while the headers are still coming in, so the loop
    // runs until the final status is known. Only then can the body be read.
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status == HTTP_STATUS_OK) {
        char buffer[8192];
        ssize_t n;
        while ((n = httpRead2(http, buffer, sizeof buffer)) > 0)
            body.append(buffer, (size_t)n);
    }
    return body;
}

std::string urlEncoded(const std::string& text)
{
    std::string out;
    // The bytes must be unsigned: isalnum does not accept negative values, and a negative one
    // would print as more than two hex digits. A space becomes %20, and "é" in UTF-8 becomes
    // %C3%A9.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

// Sends a form as a browser would: it loads the page, takes the session value out of its hidden
// field and posts it with the given fields. An empty result means there was no such field, no
// connection, or an answer other than 200.
std::string httpSubmitForm(const AppServer& server, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& fields)
{
    const std::string page = httpGetText(server, path);
    const std::string marker = "name=\"session\" value=\"";
    const size_t at = page.find(marker);
    if (at == std::string::npos)
        return "";
    const size_t start = at + marker.size();
    // The value runs up to the next quote. Names and values are encoded, so an & or = inside them
    // cannot be taken for a separator.
    std::string body = "session=" + urlEncoded(page.substr(start, page.find('"', start) - start));
    for (const auto& field : fields)
        body += "&" + urlEncoded(field.first) + "=" + urlEncoded(field.second);

    std::string answer;
    http_t* http = connect(server);
    if (!http)
        return answer;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, "en");
    httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
    // The length is sent with the headers, so it must be set before httpPost.
    httpSetLength(http, body.size());
    if (httpPost(http, path.c_str()) == 0 && httpWrite2(http, body.data(), body.size()) == (ssize_t)body.size())
        answer = okBody(http);
    httpClose(http);
    return answer;
}

std::string httpGetText(const AppServer& server, const std::string& path)
{
    std::string body;
    http_t* http = connect(server);
    if (!http)
        return body;
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, "en");
    if (httpGet(http, path.c_str()) == 0)
        body = okBody(http);
    httpClose(http);
    return body;
}

bool cancelJob(const AppServer& server, const std::string& printer, int jobId)
{
    http_t* http = connect(server);
    if (!http)
        return false;
    ipp_t* response = cupsDoRequest(http, jobRequest(IPP_OP_CANCEL_JOB, server, printer, jobId),
                                    server.printerResource(printer).c_str());
    // Only the plain OK status counts, and it says the request was accepted. To see the job reach
    // its final state, use waitForJob.
    const bool ok = response && ippGetStatusCode(response) == IPP_STATUS_OK;
    ippDelete(response);
    httpClose(http);
    return ok;
}

long memoryKiB(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // With the colon a field matches only its full name: "VmS" does not find "VmStk:". atol then
    // skips the blanks and stops before the unit. The result is -1 when the process is gone or has
    // no such field.
    const std::string name = field + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, name.size(), name) == 0)
            return atol(line.c_str() + name.size());
    return -1;
}

std::vector<std::string> childrenOf(pid_t pid)
{
    std::vector<std::string> children;
    DIR* proc = opendir("/proc");
    // Without a /proc folder the loop ends at once. Entries that are not processes mostly have no
    // stat file to read and are passed over.
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // pid (comm) state ppid ...
        const size_t close = text.rfind(')');
        // The last parenthesis is the one that counts, since a command name may contain some
        // itself. The entry "." leads to /proc/stat, whose first line has none, and is skipped
        // here.
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // Processes in state Z have ended and wait only to be reaped, so they do not count. For
        // pid 7 the line "42 (gs) S 7 ..." yields "42 (gs)".
        if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z')
            children.push_back(text.substr(0, close + 1));
    }
    if (proc)
        closedir(proc);
    return children;
}

std::vector<std::string> outputFiles(const AppServer& server, const std::string& printer)
{
    std::vector<std::pair<long long, std::string>> files;
    const std::string folder = server.outputFolder(printer);
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            // Leaves out "." and ".." along with hidden files.
            if (e->d_name[0] == '.')
                continue;
            const std::string path = folder + "/" + e->d_name;
            struct stat st;
            // A file removed since it was listed is passed over. The time is one number in
            // nanoseconds, 2 s and 5 ns being 2000000005, so sorting the pairs puts the oldest
            // file first and orders equal times by path.
            if (stat(path.c_str(), &st) == 0)
                files.emplace_back((long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, path);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.second);
    return paths;
}

} // namespace apptest
