/*
 * Puts a running server under load and gathers the figures that show whether it held up. Two
 * submitter threads send documents and check each job once it has ended, while two pollers time
 * the server's answers and a sampler records its memory. The submitters live for one load call.
 * The pollers and the sampler span the warm-up and the measured load until stopping is set. The
 * threads meet in the members guarded by lock, and in a few atomics. The final check reads them
 * without the lock, so it must come after every join.
 */
#include "tests/app/Soak.h"

#include "tests/app/AppDocuments.h"
#include "tests/driver/DriverSupport.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace apptest {

namespace {

using Clock = std::chrono::steady_clock;
// Counted from the start of one request to the start of the next, so a slow answer shortens the
// pause.
constexpr std::chrono::milliseconds kPollEvery(100);
constexpr std::chrono::seconds kSampleEvery(2);
// The job must still be printing when sendCancelled polls it, every 50 ms; if it ends first, no
// cancel is sent and all 20 pages are expected.
constexpr int kCancelledPages = 20;
// Far longer than any job of the soak takes, even on a loaded machine.
constexpr std::chrono::seconds kLongestJob(120);

struct Document {
    std::string kind; // "pdf", "jpeg", "pwg" or "cancelled-pdf"
    std::string path;
    std::string format;
    int pages;
};

// Filled in stages: prepare gives the name and link, send the id or refusal, checkEnd the end and
// problem. It belongs to one submitter until that copies it into Soak::jobs.
struct SentJob {
    Document document;
    std::string name; // job-name: the name of its stream
    // Stays 0 for a job that was refused or never sent; checkEnd and check branch on this.
    int id = 0;
    bool busy = false;           // refused as busy (a streamed raster while another job prints)
    std::string refusal;         // why it was refused
    bool cancelAccepted = false; // Cancel-Job was accepted while it printed
    JobStatus end;               // how it ended
    std::string problem;         // how it was not as asked, if it was not
};

// Whether the process still runs (not ended, nor a zombie).
bool running(pid_t pid)
{
    // The second field of this line is the process name in parentheses, which may itself hold
    // spaces or a ')'. The last ')' therefore marks its end, and the state letter comes two
    // characters on: in "12 (a) b) S 1" that is 'S'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos)
        return false;
    return text[text.rfind(')') + 2] != 'Z';
}

// One request on its own connection; the response's size, 0 when there was no good answer.
size_t ask(const AppServer& server, const std::string& printer, ipp_op_t op)
{
    http_t* http = connect(server);
    if (!http)
        return 0;
    // cupsDoRequest frees the request, so only the response and the connection are released below.
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "soak");
    if (op == IPP_OP_GET_PRINTER_ATTRIBUTES)
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    ipp_t* response = cupsDoRequest(http, request, server.printerResource(printer).c_str());
    // The toner estimates fall as jobs print, and a level takes a digit less below 100 %: what
    // must not grow is the rest.
    for (const char* level : {"marker-levels", "printer-supply"})
        if (ipp_attribute_t* attr = response ? ippFindAttribute(response, level, IPP_TAG_ZERO) : nullptr)
            ippDeleteAttribute(response, attr);
    // Measured after the deletions above, so the level attributes do not count. An error status
    // gives 0, which poller treats as no answer.
    const size_t size = response && ippGetStatusCode(response) == IPP_STATUS_OK ? ippLength(response) : 0;
    ippDelete(response);
    httpClose(http);
    return size;
}

// Good for one run: stopping is not reset, and figures and jobs only accumulate.
class Soak {
public:
    Soak(AppServer& server, const std::string& printer, const std::string& workDir, FILE* progress)
        : server(server), printer(printer), workDir(workDir), progress(progress)
    {
    }

    SoakFigures run(double seconds);

private:
    bool makeDocuments();
    // Two submitting clients for the given time, each waiting for its last jobs to end.
    void load(double seconds);
    void submitter(int client, Clock::time_point until);
    void send(SentJob& job);
    void sendCancelled(SentJob& job);
    void poller(ipp_op_t op);
    void sampler();
    JobStatus waitUntilEnded(const SentJob& job);
    void checkEnd(SentJob& job);
    void check();
    SentJob prepare(const Document& document, int client);
    void note(const char* format, ...);

    AppServer& server;
    const std::string printer;
    const std::string workDir;
    FILE* progress;
    std::map<std::string, Document> documents;
    // Written by run before any thread starts, so the threads and note read it without the lock.
    Clock::time_point start;
    std::atomic<bool> stopping{false};
    // Handed from the attributes poller to the sampler; 0 until the first good answer.
    std::atomic<size_t> lastAttributes{0};
    std::atomic<int> sequence{0}; // numbers the documents sent, for their names
    std::mutex lock;              // guards the members below
    std::vector<SentJob> jobs;
    double longestGap = 0;
    SoakFigures figures;
};

void Soak::note(const char* format, ...)
{
    if (!progress)
        return;
    va_list args;
    va_start(args, format);
    fprintf(progress, "[soak %6.1f s] ", std::chrono::duration<double>(Clock::now() - start).count());
    vfprintf(progress, format, args);
    fputc('\n', progress);
    fflush(progress);
    va_end(args);
}

// Must fill every kind that submitter looks up: documents[...] would otherwise insert an empty
// document. The page counts in the table have to match the files made here, as checkEnd compares
// them with the printed stream.
bool Soak::makeDocuments()
{
    const std::string pdf = workDir + "/soak.pdf", jpeg = workDir + "/soak.jpg", pwg = workDir + "/soak.pwg",
                      longPdf = workDir + "/soak-long.pdf";
    mosaictest::Page page = pwgPage("iso_a6_105x148mm", "srgb_8");
    const unsigned bytes = page.header.cupsBytesPerLine;
    // Blocks of 64 bytes by 64 lines, each of one value: at x = 64, y = 0 it is 37, at x = 0, y =
    // 64 it is 91, and at x = 448, y = 0 it is 259 & 0xFF = 3. The width is captured by value, as
    // the function is kept in the page.
    page.fill = [bytes](unsigned y, unsigned char* line) {
        for (unsigned x = 0; x < bytes; ++x)
            line[x] = (unsigned char)((x / 64 * 37 + y / 64 * 91) & 0xFF);
    };
    writePwgRaster(pwg, {page});
    documents["pdf"] = {"pdf", pdf, "application/pdf", 2};
    documents["jpeg"] = {"jpeg", jpeg, "image/jpeg", 1};
    documents["pwg"] = {"pwg", pwg, "image/pwg-raster", 1};
    documents["cancelled-pdf"] = {"cancelled-pdf", longPdf, "application/pdf", kCancelledPages};
    return makePdf(pdf, 2) && makeJpeg(jpeg) && makePdf(longPdf, kCancelledPages);
}

// Gives each submission a file name of its own through a hard link, without copying the data:
// client 1 with sequence number 7 and a PDF gives "c1-7-pdf.pdf". checkEnd finds the job's stream
// by that name, so it must not repeat within a run. A failed link is kept as a refusal, which send
// then honours.
SentJob Soak::prepare(const Document& document, int client)
{
    SentJob job;
    job.document = document;
    const std::string extension = document.path.substr(document.path.rfind('.'));
    job.name = "c" + std::to_string(client) + "-" + std::to_string(++sequence) + "-" + document.kind + extension;
    const std::string path = workDir + "/" + job.name;
    if (link(document.path.c_str(), path.c_str()) != 0)
        job.refusal = "cannot link " + path;
    job.document.path = path;
    return job;
}

void Soak::send(SentJob& job)
{
    if (!job.refusal.empty())
        return;
    // Small paper keeps each job short, so that many run in the time.
    job.id = printFile(server, printer, job.document.path, job.document.format, onA6, &job.refusal);
    // PAPPL answers server-error-busy with the id of the job it made and aborted at once.
    job.busy = cupsLastError() == IPP_STATUS_ERROR_BUSY;
    // The id is cleared so that checkEnd judges this as a refusal instead of waiting for the
    // aborted job. CUPS keeps its last error per thread, so the other client's requests do not
    // disturb it, but another request on this thread before these lines would.
    if (job.busy) {
        job.refusal = cupsLastErrorString();
        job.id = 0;
    }
}

// Gives up after 600 polls, 30 s of pauses. Unless a cancel was accepted, cancelAccepted stays
// false and checkEnd expects a complete print.
void Soak::sendCancelled(SentJob& job)
{
    send(job);
    if (job.id == 0)
        return;
    // Cancelled once it prints.
    for (int i = 0; i < 600; ++i) {
        const JobStatus status = jobStatus(server, printer, job.id);
        if (status.state == IPP_JSTATE_PROCESSING) {
            job.cancelAccepted = cancelJob(server, printer, job.id);
            return;
        }
        // The states from cancelled upwards are final (cancelled, aborted, completed): the job
        // ended before a poll saw it printing.
        if (status.state >= IPP_JSTATE_CANCELED)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The deadline is looked at only between steps, so a step begun just before it still runs until
// its jobs have ended. That is what leaves the server at rest when load returns.
void Soak::submitter(int client, Clock::time_point until)
{
    // Both clients walk this list from the start in every load. A pair comes at n = 1 and 5 with a
    // PDF (n / 6 is 0), at n = 7 and 11 with a JPEG (n / 6 is 1), and so on in turn.
    static const char* const kSequence[] = {"pdf", "pair", "jpeg", "cancelled-pdf", "pwg", "pair"};
    for (int n = 0; Clock::now() < until && running(server.pid()); ++n) {
        const std::string step = kSequence[n % (sizeof kSequence / sizeof kSequence[0])];
        std::vector<SentJob> sent;
        if (step == "pair") {
            // A spooled document and a streamed raster, sent at the same instant.
            sent.push_back(prepare(documents[(n / 6) % 2 ? "jpeg" : "pdf"], client));
            sent.push_back(prepare(documents["pwg"], client));
            // Each thread counts itself in and spins until both have, so neither sends while the
            // other is still starting. Both jobs are already in the vector: adding one later could
            // move them under the other thread's reference. Each thread touches only its own
            // element, until the join.
            std::atomic<int> ready{0};
            std::thread other([&] {
                ++ready;
                while (ready < 2)
                    std::this_thread::yield();
                send(sent[1]);
            });
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            send(sent[0]);
            other.join();
        } else {
            sent.push_back(prepare(documents[step], client));
            if (step == "cancelled-pdf")
                sendCancelled(sent[0]);
            else
                send(sent[0]);
        }
        // A client sends its next document once its last has printed, and checks what it got:
        // the queue stays short, and the other client's jobs meet this one's while they print.
        for (SentJob& job : sent) {
            checkEnd(job);
            note("%s: job %d %s%s", job.name.c_str(), job.id,
                 job.id ? ippEnumString("job-state", job.end.state) : "refused",
                 job.problem.empty() ? "" : " (not as asked)");
        }
        // Taken only now, as checkEnd can wait for minutes and would hold up the pollers and the
        // sampler.
        const std::lock_guard<std::mutex> guard(lock);
        figures.pairs += step == "pair";
        jobs.insert(jobs.end(), sent.begin(), sent.end());
    }
}

// A job is as asked when it completed with its whole stream, or was cancelled after Cancel-Job
// was accepted, or (a streamed raster alone) was refused as busy.
void Soak::checkEnd(SentJob& job)
{
    const std::string what = job.name + " (job " + std::to_string(job.id) + ")";
    if (job.id == 0) {
        if (!job.busy || job.document.kind != "pwg")
            job.problem = what + " was refused: " + job.refusal;
        return;
    }
    job.end = waitUntilEnded(job);
    // Decided by whether the cancel was accepted, not by the document's kind: a "cancelled-pdf"
    // that escaped its cancel has to complete with its whole stream.
    const ipp_jstate_t asked = job.cancelAccepted ? IPP_JSTATE_CANCELED : IPP_JSTATE_COMPLETED;
    if (job.end.state != asked) {
        job.problem = what + " ended " + ippEnumString("job-state", job.end.state) + " (" + job.end.message +
                      "), not " + ippEnumString("job-state", asked);
        return;
    }
    // What a cancelled job left behind is not examined.
    if (asked != IPP_JSTATE_COMPLETED)
        return;
    std::vector<std::string> streams;
    for (const std::string& f : outputFiles(server, printer))
        if (f.find(job.name) != std::string::npos)
            streams.push_back(f);
    // None means the output was lost, two or more that the job printed again.
    if (streams.size() != 1) {
        job.problem = what + " left " + std::to_string(streams.size()) + " streams";
        return;
    }
    const CheckedStream checked = verifiedStream(streams[0]);
    const drivertest::ReadStream s = drivertest::readStreamFile(streams[0]);
    if (!checked.verified || !s.ok || !s.layout.hasTrailer || s.layout.cancelled ||
        (int)s.layout.pages.size() != job.document.pages)
        job.problem = what + ": its stream is not one whole job of " + std::to_string(job.document.pages) + " pages (" +
                      std::to_string(s.layout.pages.size()) + " pages, " + s.fault.what + ") " + checked.why;
}

// Returns the last status seen even when the job has not ended, be it for the time limit or
// because the server is gone. checkEnd then reports it, since that state is not the one asked for.
JobStatus Soak::waitUntilEnded(const SentJob& job)
{
    const Clock::time_point until = Clock::now() + kLongestJob;
    JobStatus status;
    do {
        status = jobStatus(server, printer, job.id);
        if (status.state >= IPP_JSTATE_CANCELED || !running(server.pid()))
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < until);
    note("%s (job %d) has not ended after %d s: %s, %s", job.name.c_str(), job.id, (int)kLongestJob.count(),
         ippEnumString("job-state", status.state), status.message.c_str());
    return status;
}

// Measures from one good answer to the next, pause included, so even a prompt server shows about
// 0.1 s. A failed request leaves the earlier time in place: answers at 1.0 s and 4.3 s with
// failures between them count as 3.3 s.
void Soak::poller(ipp_op_t op)
{
    Clock::time_point answered = Clock::now();
    while (!stopping && running(server.pid())) {
        const Clock::time_point asked = Clock::now();
        const size_t size = ask(server, printer, op);
        const Clock::time_point now = Clock::now();
        if (size > 0) {
            const double gap = std::chrono::duration<double>(now - answered).count();
            answered = now;
            if (op == IPP_OP_GET_PRINTER_ATTRIBUTES)
                lastAttributes = size;
            const std::lock_guard<std::mutex> guard(lock);
            longestGap = std::max(longestGap, gap);
        }
        // After an answer in 30 ms this sleeps 70 ms; after one in 250 ms it does not sleep.
        std::this_thread::sleep_until(asked + kPollEvery);
    }
    // Counts the silence since the last answer too; without it a server that stopped answering for
    // good would leave no long gap.
    const std::lock_guard<std::mutex> guard(lock);
    longestGap = std::max(longestGap, std::chrono::duration<double>(Clock::now() - answered).count());
}

void Soak::sampler()
{
    while (!stopping) {
        const SoakSample sample = {std::chrono::duration<double>(Clock::now() - start).count(),
                                   memoryKiB(server.pid(), "VmRSS"), lastAttributes.load()};
        {
            const std::lock_guard<std::mutex> guard(lock);
            figures.samples.push_back(sample);
        }
        // Sleeps in short slices so that run does not wait a whole sample interval to join this
        // thread.
        for (auto until = Clock::now() + kSampleEvery; !stopping && Clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Returns only when both clients' last jobs have ended, which can be well after the deadline. The
// second load goes on with the same sequence numbers, so names stay distinct.
void Soak::load(double seconds)
{
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::thread first([this, until] { submitter(0, until); });
    std::thread second([this, until] { submitter(1, until); });
    first.join();
    second.join();
}

// Every job as its client found it, and each started once.
void Soak::check()
{
    if (!running(server.pid()))
        figures.problems.push_back("the server ended or stopped answering under the load");
    const std::string log = server.log();
    // No lock is needed, as the threads that write jobs and figures have been joined.
    for (const SentJob& job : jobs) {
        if (job.id == 0)
            ++figures.outcomes[job.document.kind + (job.busy ? " refused-busy" : " refused")];
        else
            ++figures.outcomes[job.document.kind + " " + ippEnumString("job-state", job.end.state)];
        if (!job.problem.empty())
            figures.problems.push_back(job.problem);
        // The closing bracket keeps job 1 from matching the lines of job 12. Jobs without an id
        // are not searched for.
        const std::string started = "[Job " + std::to_string(job.id) + "] Starting print job.";
        size_t starts = 0;
        for (size_t at = log.find(started); job.id && at != std::string::npos; at = log.find(started, at + 1))
            ++starts;
        if (starts > 1)
            figures.problems.push_back(job.name + " started " + std::to_string(starts) + " times");
    }
}

// The warm-up is taken out of the given time, not added to it: 40 s gives 10 s and 30 s, 600 s
// gives 60 s and 540 s. A failure to make the documents returns before any thread exists, so there
// is nothing to join.
SoakFigures Soak::run(double seconds)
{
    start = Clock::now();
    if (!makeDocuments()) {
        figures.problems.push_back("the documents could not be made");
        return figures;
    }
    std::thread attributes([this] { poller(IPP_OP_GET_PRINTER_ATTRIBUTES); });
    std::thread jobList([this] { poller(IPP_OP_GET_JOBS); });
    std::thread samples([this] { sampler(); });
    // A warm-up a quarter as long (at most a minute), then the measured load; both end with
    // every job ended, so that memory is compared at rest.
    const double warmUp = std::min(seconds / 4, 60.0);
    load(warmUp);
    figures.rssAfterWarmUpKiB = memoryKiB(server.pid(), "VmRSS");
    figures.attributesAtStart = ask(server, printer, IPP_OP_GET_PRINTER_ATTRIBUTES);
    note("warm-up done: RSS %ld KiB, attributes %zu bytes", figures.rssAfterWarmUpKiB, figures.attributesAtStart);
    load(seconds - warmUp);
    figures.rssAtEndKiB = memoryKiB(server.pid(), "VmRSS");
    figures.attributesAtEnd = ask(server, printer, IPP_OP_GET_PRINTER_ATTRIBUTES);
    // Set after the closing figures are taken, so the pollers are at work during both readings at
    // rest and these compare like with like.
    stopping = true;
    attributes.join();
    jobList.join();
    samples.join();
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read after the joins, because each poller adds its closing silence as it exits.
    figures.longestGap = longestGap;
    note("load done: %zu jobs, RSS %ld KiB, attributes %zu bytes", jobs.size(), figures.rssAtEndKiB,
         figures.attributesAtEnd);
    check();
    return figures;
}

} // namespace

std::string SoakFigures::report() const
{
    std::ostringstream out;
    out << "| figure | value |\n|---|---|\n";
    out << "| run time (s) | " << (int)seconds << " |\n";
    out << "| pairs sent at the same instant | " << pairs << " |\n";
    for (const auto& o : outcomes)
        out << "| jobs: " << o.first << " | " << o.second << " |\n";
    out << "| longest time without an answer (s) | " << longestGap << " |\n";
    out << "| RSS after warm-up, at rest (KiB) | " << rssAfterWarmUpKiB << " |\n";
    out << "| RSS at the end, at rest (KiB) | " << rssAtEndKiB << " |\n";
    out << "| Get-Printer-Attributes response at start / end (bytes) | " << attributesAtStart << " / "
        << attributesAtEnd << " |\n";
    // The empty line ends the first table, so that Markdown starts a new one below.
    out << "| jobs not as asked | " << problems.size() << " |\n\n";
    out << "| s | RSS (KiB) | attributes (bytes) |\n|---|---|---|\n";
    for (const SoakSample& s : samples)
        out << "| " << (int)s.seconds << " | " << s.rssKiB << " | " << s.attributes << " |\n";
    // Each entry brings its own line break in front, the first thereby leaving an empty line after
    // the table. With problems the text ends without a newline.
    for (const std::string& p : problems)
        out << "\n- " << p;
    return out.str();
}

// Blocks until the load is over and its threads have ended; the server must outlive the call, as
// it is held by reference.
SoakFigures runSoak(AppServer& server, const std::string& printer, const std::string& workDir, double seconds,
                    FILE* progress)
{
    return Soak(server, printer, workDir, progress).run(seconds);
}

} // namespace apptest
