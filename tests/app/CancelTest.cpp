// A job cancelled while it prints is reported cancelled, and nothing else, from the moment its
// printing stops: a client that watches the job closely (as a print dialog or the soak does)
// never sees it aborted, whatever the moment of the cancel, while other clients keep the
// printer busy with requests.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kPages = 20;
// Cancels, each a little later into the job than the one before.
constexpr int kCancels = 20;
constexpr std::chrono::milliseconds kStep(25);
// Clients asking for the printer's attributes and jobs meanwhile.
constexpr int kAskers = 6;

// Asks for all the printer's attributes, or for all its jobs, over and over: each request
// holds the printer for a while, as the print dialogs and queue windows of a busy office do.
void askUntil(const apptest::AppServer& server, ipp_op_t op, const std::atomic<bool>& stop)
{
    while (!stop) {
        http_t* http = apptest::connect(server);
        if (!http)
            continue;
        ipp_t* request = ippNewRequest(op);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     server.printerUri("office").c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
        ippDelete(cupsDoRequest(http, request, server.printerResource("office").c_str()));
        httpClose(http);
    }
}

struct Watched {
    bool accepted = false;
    std::vector<ipp_jstate_t> ends; // every end state the watcher saw, in order
    apptest::JobStatus last;
};

// The job's state over a connection kept open, to look as often as possible.
ipp_jstate_t stateOf(http_t* http, const apptest::AppServer& server, int id)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri("office").c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = cupsDoRequest(http, request, server.printerResource("office").c_str());
    ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    const ipp_jstate_t found = state ? (ipp_jstate_t)ippGetInteger(state, 0) : IPP_JSTATE_PENDING;
    ippDelete(response);
    return found;
}

// Cancels the job `delay` after it started printing and watches its state until it has ended.
Watched cancelAndWatch(const apptest::AppServer& server, int id, std::chrono::milliseconds delay)
{
    Watched w;
    http_t* http = apptest::connect(server);
    if (!http)
        return w;
    for (int i = 0; i < 3000 && stateOf(http, server, id) == IPP_JSTATE_PENDING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(delay);
    std::atomic<bool> cancelled{false};
    std::thread watcher([&] {
        while (!cancelled)
            std::this_thread::yield();
        // Until the job has its final state (or the cancel came too late).
        for (int i = 0; i < 100000; ++i) {
            const ipp_jstate_t state = stateOf(http, server, id);
            if (state >= IPP_JSTATE_CANCELED)
                w.ends.push_back(state);
            if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_COMPLETED)
                break;
        }
    });
    w.accepted = apptest::cancelJob(server, "office", id);
    cancelled = true;
    watcher.join();
    httpClose(http);
    w.last = apptest::jobStatus(server, "office", id);
    return w;
}

} // namespace

TEST(Cancel, APdfJobCancelledWhilePrintingIsNeverSeenAborted)
{
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    const apptest::AppServer& server = suite.server;
    const std::string pdf = suite.dir.file("long.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, kPages));

    std::atomic<bool> stop{false};
    std::vector<std::thread> askers;
    for (int i = 0; i < kAskers; ++i)
        askers.emplace_back(
            [&server, &stop, i] { askUntil(server, i % 2 ? IPP_OP_GET_JOBS : IPP_OP_GET_PRINTER_ATTRIBUTES, stop); });
    int seenAborted = 0;
    for (int n = 0; n < kCancels; ++n) {
        std::string error;
        const int id = apptest::printFile(server, "office", pdf, "application/pdf", apptest::onA6, &error);
        ASSERT_GT(id, 0) << error;
        const Watched w = cancelAndWatch(server, id, kStep * n);
        if (!w.accepted)
            continue; // it had ended before the cancel
        for (const ipp_jstate_t end : w.ends)
            seenAborted += end == IPP_JSTATE_ABORTED;
        EXPECT_EQ(std::count(w.ends.begin(), w.ends.end(), IPP_JSTATE_ABORTED), 0)
            << "job " << id << ", cancelled " << (kStep * n).count() << " ms into its printing, was seen aborted "
            << std::count(w.ends.begin(), w.ends.end(), IPP_JSTATE_ABORTED) << " times before it ended "
            << ippEnumString("job-state", w.last.state) << " (" << w.last.message << ")";
        EXPECT_EQ(w.last.state, IPP_JSTATE_CANCELED) << w.last.message;
    }
    stop = true;
    for (std::thread& t : askers)
        t.join();
    std::printf("cancelled jobs seen aborted: %d times\n", seenAborted);
    EXPECT_EQ(suite.server.ended(), "");
}
