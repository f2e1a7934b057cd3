/*
 * Keeps toner estimates per printer and shows them through PAPPL and on a web page. A job's end
 * and the page's form both change the levels file through changeLevels, which then publishes the
 * stored result as supplies and state reasons. The page does not use values kept in memory: it
 * reads levels and job records again for each view. One mutex covers these file changes and reads,
 * and is released before pages are sent or previews drawn. The folder must be set before a printer
 * is started, since the paths are built from it.
 */
#include "app/TonerEstimates.h"

#include "app/JobRecords.h"
#include "supplies/TonerLevels.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Indexed by Toner, so the order must stay that of the enum: publish pairs entry t with the name
// and level of toner t.
constexpr pappl_supply_color_t kColours[kTonerCount] = {PAPPL_SUPPLY_COLOR_CYAN, PAPPL_SUPPLY_COLOR_MAGENTA,
                                                        PAPPL_SUPPLY_COLOR_YELLOW, PAPPL_SUPPLY_COLOR_BLACK};
// The page's own texts; app/Labels.cpp hands them to the strings files for translation.
constexpr char kPageTitle[] = "Toner";
constexpr char kIntro[] = "The levels are estimates: the printer reports none. They come from the toner every printed "
                          "page took, against each cartridge's yield in pages at 5 % coverage.";
constexpr char kLevel[] = "Estimated level";
constexpr char kYield[] = "Yield (pages)";
constexpr char kNewCartridge[] = "New cartridge";
constexpr char kLastJobs[] = "Toner of the last jobs";
constexpr char kNoJobs[] = "None of the jobs the printer keeps in its history has printed yet.";
constexpr char kFirstPage[] = "First page";
constexpr char kPages[] = "Pages";
constexpr char kFigures[] = "Each figure is the share of the pages' area that full toner would cover.";
constexpr char kBadYield[] = "Please give each yield as a number of pages from 1 to 1000000.";
constexpr char kNotSaved[] = "The toner estimates could not be saved.";
constexpr char kNewCartridgeNoted[] = "New cartridge noted.";
// What tonerPageTexts hands out for translation; a text added to the page has to be added here
// too, or it is missing from that list.
constexpr const char* kPageTexts[] = {kPageTitle,        kIntro,     kLevel, kYield,   kNewCartridge, kLastJobs,
                                      kNoJobs,           kFirstPage, kPages, kFigures, kBadYield,     kNotSaved,
                                      kNewCartridgeNoted};

std::mutex lock; // the folder, the reasons set, and every change of a levels file or job records
std::string folder;
std::map<int, pappl_preason_t> tonerReasons; // by printer id: the toner reasons last set

// With `lock` held.
void publish(pappl_printer_t* printer, const TonerLevels& levels)
{
    pappl_supply_t supplies[kTonerCount];
    // Clears the fields that the loop does not set.
    memset(supplies, 0, sizeof supplies);
    pappl_preason_t low = PAPPL_PREASON_NONE, empty = PAPPL_PREASON_NONE;
    for (int t = 0; t < kTonerCount; ++t) {
        pappl_supply_t& s = supplies[t];
        s.color = kColours[t];
        snprintf(s.description, sizeof s.description, "%s", tonerName((Toner)t));
        s.is_consumed = true;
        s.level = levels.percent((Toner)t);
        s.type = PAPPL_SUPPLY_TYPE_TONER;
        // Empty is tested first, so one toner never counts as both. Different toners can still
        // raise both reasons: cyan empty and black low give TONER_EMPTY and TONER_LOW together.
        if (levels.empty((Toner)t))
            empty = PAPPL_PREASON_TONER_EMPTY;
        else if (levels.low((Toner)t))
            low = PAPPL_PREASON_TONER_LOW;
    }
    papplPrinterSetSupplies(printer, kTonerCount, supplies);
    // PAPPL asks the device for its status no sooner than a second after the reasons last
    // changed: they are set only when the estimates change them.
    const pappl_preason_t toner = (pappl_preason_t)(PAPPL_PREASON_TONER_LOW | PAPPL_PREASON_TONER_EMPTY);
    const pappl_preason_t set = (pappl_preason_t)(low | empty);
    // A printer seen for the first time gets an entry of zero, which is PAPPL_PREASON_NONE, so a
    // first publish with enough toner sets no reasons.
    pappl_preason_t& before = tonerReasons[papplPrinterGetID(printer)];
    // The last argument clears the toner reasons that no longer hold: going from low to empty adds
    // TONER_EMPTY and removes TONER_LOW. Reasons other than these two are left alone.
    if (before != set)
        papplPrinterSetReasons(printer, set, (pappl_preason_t)(toner & ~set));
    before = set;
}

// Changes a printer's levels file and publishes the result; false (logged) when the file
// cannot be written, which leaves the levels as they were.
bool changeLevels(pappl_printer_t* printer, const std::function<void(TonerLevels&)>& change)
{
    // The caller holds `lock`. It is not recursive, so neither this function nor the `change` it
    // is given may take it again.
    TonerLevels levels;
    std::string error;
    const bool kept = TonerLevels::update(
        tonerLevelsPath(printer),
        [&](TonerLevels& stored) {
            change(stored);
            // Copied out after the change, so that publish reports the same levels that were
            // written. When the write fails, publish is not reached and the printer keeps the
            // supplies it reported before.
            levels = stored;
        },
        &error);
    if (!kept) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Toner estimates not kept: %s", error.c_str());
        return false;
    }
    publish(printer, levels);
    return true;
}

void percentCell(pappl_client_t* client, double share)
{
    // The share is a fraction of 1: 0.053 is shown as 5.3 %.
    papplClientHTMLPrintf(client, "<td>%.1f&nbsp;%%</td>", 100 * share);
}

// pappl_resource_cb_t for the printer's "toner" page.
bool tonerPage(pappl_client_t* client, void* data)
{
    pappl_printer_t* printer = static_cast<pappl_printer_t*>(data);
    // On false, PAPPL has already answered the client, with a login page for example, so the
    // request counts as handled.
    if (!papplClientHTMLAuthorize(client))
        return true;
    const char* status = nullptr;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        cups_option_t* form = nullptr;
        const int count = papplClientGetForm(client, &form);
        if (!count) {
            status = "Invalid form data.";
        } else if (!papplClientIsValidForm(client, count, form)) {
            // Checks the session token that papplClientHTMLStartForm put into the form, before a
            // value from it is used.
            status = "Invalid form submission.";
        } else {
            bool good = true;
            // kTonerCount stands for "no new cartridge" here, as it is no valid toner.
            Toner fresh = kTonerCount;
            TonerLevels asked; // the yields the form gives, applied only when all are good
            for (int t = 0; t < kTonerCount; ++t) {
                const std::string name = std::string(tonerKeyword((Toner)t)) + "-yield";
                const char* value = cupsGetOption(name.c_str(), count, form);
                // A missing field counts as a bad one. After the first bad yield the rest are not
                // parsed, which does no harm because nothing of `asked` is then applied.
                good = good && value && asked.setYieldFrom((Toner)t, value);
            }
            // The cartridge buttons submit the same form as "Save Changes", so pressing one also
            // stores the four yields, and a bad yield stops the new cartridge too.
            if (const char* cartridge = cupsGetOption("new-cartridge", count, form))
                good = good && findToner(cartridge, &fresh);
            if (!good) {
                status = kBadYield;
            } else {
                const std::lock_guard<std::mutex> guard(lock);
                // Yields and cartridge go into one update, so the file gets both or neither.
                const bool kept = changeLevels(printer, [&](TonerLevels& levels) {
                    for (int t = 0; t < kTonerCount; ++t)
                        levels.setYield((Toner)t, asked.yield((Toner)t));
                    if (fresh != kTonerCount)
                        levels.newCartridge(fresh);
                });
                status = !kept ? kNotSaved : fresh != kTonerCount ? kNewCartridgeNoted : "Changes saved.";
            }
        }
        // `status` points to constant text, not into the form, so it stays valid after this.
        cupsFreeOptions(count, form);
    }

    TonerLevels levels;
    std::vector<JobRecord> jobs;
    {
        // Levels and jobs are read under one hold of the lock, so they belong together. It ends
        // before the HTML is written, so a slow browser does not hold up the end of a job. After a
        // refused or failed change the page shows what is really stored.
        const std::lock_guard<std::mutex> guard(lock);
        levels = TonerLevels::read(tonerLevelsPath(printer));
        jobs = JobRecords(printer, folder).current();
    }

    papplClientHTMLPrinterHeader(client, printer, papplClientGetLocString(client, kPageTitle), 0, nullptr, nullptr);
    if (status)
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", papplClientGetLocString(client, status));
    papplClientHTMLPrintf(client, "<p>%s</p>\n", papplClientGetLocString(client, kIntro));
    papplClientHTMLStartForm(client, papplClientGetURI(client), false);
    papplClientHTMLPrintf(
        client, "<table class=\"form\" summary=\"Toner\">\n<tr><th></th><th>%s</th><th>%s</th><th></th></tr>\n",
        papplClientGetLocString(client, kLevel), papplClientGetLocString(client, kYield));
    for (int t = 0; t < kTonerCount; ++t) {
        const char* keyword = tonerKeyword((Toner)t);
        // The meter draws values below its low mark as low. The 1 added to kLowPercent makes a
        // level of exactly that percentage count too: with a limit of 10 the mark would be 11.
        papplClientHTMLPrintf(
            client,
            "<tr><th>%s</th><td><meter min=\"0\" max=\"100\" low=\"%d\" value=\"%d\"></meter> %d&nbsp;%%</td>"
            "<td><input type=\"number\" name=\"%s-yield\" min=\"1\" max=\"1000000\" value=\"%u\"></td>"
            "<td><button type=\"submit\" name=\"new-cartridge\" value=\"%s\">%s</button></td></tr>\n",
            papplClientGetLocString(client, tonerName((Toner)t)), TonerLevels::kLowPercent + 1,
            levels.percent((Toner)t), levels.percent((Toner)t), keyword, levels.yield((Toner)t), keyword,
            papplClientGetLocString(client, kNewCartridge));
    }
    papplClientHTMLPrintf(
        client, "<tr><th></th><td colspan=\"3\"><input type=\"submit\" value=\"%s\"></td></tr>\n</table></form>\n",
        papplClientGetLocString(client, "Save Changes"));

    papplClientHTMLPrintf(client, "<h2 class=\"title\">%s</h2>\n", papplClientGetLocString(client, kLastJobs));
    if (jobs.empty()) {
        papplClientHTMLPrintf(client, "<p>%s</p>\n", papplClientGetLocString(client, kNoJobs));
    } else {
        char previewPath[1024];
        papplPrinterGetPath(printer, "toner/preview", previewPath, sizeof previewPath);
        const char* firstPage = papplClientGetLocString(client, kFirstPage);
        papplClientHTMLPrintf(client,
                              "<table class=\"list\" summary=\"Jobs\"><thead><tr><th>%s</th><th>%s</th><th>%s</th>"
                              "<th>%s</th><th>%s</th><th>%s</th><th>%s</th><th>%s</th></tr></thead><tbody>\n",
                              papplClientGetLocString(client, "Job #"), papplClientGetLocString(client, "Name"),
                              firstPage, papplClientGetLocString(client, kPages),
                              papplClientGetLocString(client, tonerName(kCyanToner)),
                              papplClientGetLocString(client, tonerName(kMagentaToner)),
                              papplClientGetLocString(client, tonerName(kYellowToner)),
                              papplClientGetLocString(client, tonerName(kBlackToner)));
        for (const JobRecord& job : jobs) {
            papplClientHTMLPrintf(client, "<tr><td>%d</td><td>", job.id);
            // The name comes from whoever sent the job, so it is escaped and not passed to the
            // printf call; 0 means up to its end.
            papplClientHTMLEscape(client, job.name.c_str(), 0);
            papplClientHTMLPuts(client, "</td><td>");
            if (job.preview)
                papplClientHTMLPrintf(client,
                                      "<a href=\"%s?job=%d\"><img class=\"preview\" src=\"%s?job=%d\" alt=\"%s\" "
                                      "style=\"max-height: 8em; border: 1px solid #888\"></a>",
                                      previewPath, job.id, previewPath, job.id, firstPage);
            papplClientHTMLPrintf(client, "</td><td>%u</td>", job.use.pages);
            for (int t = 0; t < kTonerCount; ++t)
                percentCell(client, job.use.coverage((Toner)t));
            papplClientHTMLPuts(client, "</tr>\n");
        }
        papplClientHTMLPrintf(client, "</tbody></table>\n<p>%s</p>\n", papplClientGetLocString(client, kFigures));
    }
    papplClientHTMLFooter(client);
    return true;
}

// pappl_resource_cb_t for the previews, "toner/preview?job=N": the first page of a job the
// printer keeps, for those who may see the Toner page.
bool previewImage(pappl_client_t* client, void* data)
{
    pappl_printer_t* printer = static_cast<pappl_printer_t*>(data);
    if (!papplClientHTMLAuthorize(client))
        return true;
    cups_option_t* form = nullptr;
    const int count = papplClientGetForm(client, &form);
    const char* value = cupsGetOption("job", count, form);
    char* end = nullptr;
    const long id = value ? strtol(value, &end, 10) : 0;
    // Checked before the form is freed, because `end` points into it. "12" passes; "12x" stops at
    // the x, an empty value has end == value, and a missing one gives id 0, so these are refused.
    // The upper limit is there because job ids are ints.
    const bool named = value && end != value && *end == '\0' && id > 0 && id <= INT_MAX;
    cupsFreeOptions(count, form);

    std::string png;
    if (named) {
        const std::lock_guard<std::mutex> guard(lock);
        JobRecords records(printer, folder);
        // The path is built only for a job found in the printer's records, not from the number in
        // the URL alone. The file is read whole here, so that sending it needs no lock.
        for (const JobRecord& job : records.current()) {
            if (job.id == id && job.preview) {
                std::ifstream file(records.previewPath(job.id), std::ios::binary);
                std::ostringstream bytes;
                bytes << file.rdbuf();
                png = bytes.str();
            }
        }
    }
    // A malformed id, an unknown job, a job without preview and an unreadable file all end here
    // with the same 404.
    if (png.empty())
        return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size()))
        return false;
    http_t* http = papplClientGetHTTP(client);
    // The header has already promised png.size() bytes, so a short write or a failed flush is
    // reported as failure.
    return httpWrite2(http, png.data(), png.size()) == (ssize_t)png.size() && httpFlushWrite(http) >= 0;
}

} // namespace

void setTonerEstimatesFolder(const std::string& stateFolder)
{
    const std::lock_guard<std::mutex> guard(lock);
    folder = stateFolder;
}

std::string tonerLevelsPath(pappl_printer_t* printer)
{
    // Printer 3 gets "printer-3.toner" in the folder. No lock is taken here: the callers in this
    // file hold it already, and taking it twice would deadlock.
    return folder + "/printer-" + std::to_string(papplPrinterGetID(printer)) + ".toner";
}

void startTonerEstimates(pappl_printer_t* printer)
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Publishing comes before the pages are registered, so the supplies are set even if no job
        // is printed.
        publish(printer, TonerLevels::read(tonerLevelsPath(printer)));
        JobRecords(printer, folder).tidy();
    }
    pappl_system_t* system = papplPrinterGetSystem(printer);
    char path[1024];
    // The buffer is used for both paths. The preview goes first so that `path` ends as the Toner
    // page's, which the link below needs.
    papplPrinterGetPath(printer, "toner/preview", path, sizeof path);
    papplSystemAddResourceCallback(system, path, "image/png", previewImage, printer);
    papplPrinterGetPath(printer, "toner", path, sizeof path);
    papplSystemAddResourceCallback(system, path, "text/html", tonerPage, printer);
    papplPrinterAddLink(printer, kPageTitle, path,
                        (pappl_loptions_t)(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS));
}

std::vector<const char*> tonerPageTexts()
{
    std::vector<const char*> texts(std::begin(kPageTexts), std::end(kPageTexts));
    // The page looks up the toner names for translation as well, so they belong in the list.
    for (int t = 0; t < kTonerCount; ++t)
        texts.push_back(tonerName((Toner)t));
    return texts;
}

void addJobToner(pappl_job_t* job, const TonerUse& use, JobPreview& preview)
{
    // Nothing printed means no record, no preview and no change of the levels.
    if (use.pages == 0)
        return;
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const int id = papplJobGetID(job);
    std::string recordsFolder;
    {
        // Only the folder's name is copied under the lock, which is then free while the preview is
        // drawn. A preview that cannot be made is logged, and the toner is counted all the same.
        const std::lock_guard<std::mutex> guard(lock);
        recordsFolder = folder;
    }
    JobRecords records(printer, recordsFolder);
    // Drawn before the lock is taken: this job alone writes its preview.
    std::string error;
    const std::string previewPath = records.newPreviewPath(id);
    if (previewPath.empty())
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No preview of the job: cannot make the previews' folder: %s",
                    strerror(errno));
    else if (!preview.draw(previewPath, &error))
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "No preview of the job: %s", error.c_str());

    // Held over both changes, so the page cannot show the new levels without the job's record in
    // between. If the levels cannot be written, changeLevels logs it and the record is still
    // added.
    const std::lock_guard<std::mutex> guard(lock);
    changeLevels(printer, [&](TonerLevels& levels) { levels.add(use); });
    if (!records.add(id, use, &error))
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The job's toner is not kept for the Toner page: %s", error.c_str());
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Toner used (estimate): %s", describeTonerUse(use).c_str());
}
