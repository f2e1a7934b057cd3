/*
 * Keeps a printer's recent jobs in a text list that is read afresh for each operation, so the
 * files are the only state. add() and current() read the list, prune() it against PAPPL's history
 * and write it back, current() only when something was dropped. A preview is drawn before add()
 * lists its job, so a tidy() in between would delete it. Two changes at once would lose one, as
 * each rewrites the whole list.
 */
#include "app/JobRecords.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kHeader[] = "# mosaicPrint last jobs, newest first: job id, pages, paper area, then the cyan, magenta, "
                       "yellow and black toner (mm2 of full cover)\n";

// The jobs PAPPL keeps for the printer, with their names. PAPPL holds the printer's lock while
// it hands them over, so no job can go while its name is copied.
std::map<int, std::string> history(pappl_printer_t* printer)
{
    std::map<int, std::string> jobs;
    // Starts at the first job and sets no limit (1, 0). The callback runs before this call
    // returns, so the pointer to the local map stays valid.
    papplPrinterIterateAllJobs(
        printer,
        [](pappl_job_t* job, void* data) {
            const char* name = papplJobGetName(job);
            (*static_cast<std::map<int, std::string>*>(data))[papplJobGetID(job)] = name ? name : "";
        },
        &jobs, 1, 0);
    return jobs;
}

// The job of a preview's file name ("job-12.png"); false for any other name.
bool previewJob(const char* name, int* id)
{
    // Rebuilding the name rejects what sscanf lets through: "job-12.png.part" also yields 12 but
    // differs from "job-12.png", so tidy() removes it as unlisted.
    return sscanf(name, "job-%d", id) == 1 && *id > 0 && name == "job-" + std::to_string(*id) + ".png";
}

} // namespace

constexpr size_t JobRecords::kKept;

JobRecords::JobRecords(pappl_printer_t* printer, const std::string& folder)
    : printer(printer), listPath(folder + "/printer-" + std::to_string(papplPrinterGetID(printer)) + ".jobs"),
      previewFolder(folder + "/printer-" + std::to_string(papplPrinterGetID(printer)) + "-previews")
{
}

std::string JobRecords::previewFile(int jobId) const
{
    return previewFolder + "/job-" + std::to_string(jobId) + ".png";
}

// Answers an empty path when the folder cannot be made; one that already exists is fine.
std::string JobRecords::newPreviewPath(int jobId) const
{
    // Only the server reads the previews: they show what its users printed.
    if (mkdir(previewFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    return previewFile(jobId);
}

std::string JobRecords::previewPath(int jobId) const
{
    const std::string path = previewFile(jobId);
    return access(path.c_str(), R_OK) == 0 ? path : std::string();
}

std::vector<JobRecords::Entry> JobRecords::read() const
{
    std::vector<Entry> entries;
    FILE* file = fopen(listPath.c_str(), "re");
    if (!file)
        return entries;
    char line[512];
    while (fgets(line, sizeof line, file)) {
        Entry entry{};
        TonerUse& use = entry.use;
        char rest;
        // Exactly 7 conversions make a record: a short line gives fewer, trailing text fills rest
        // and gives 8, and the header line gives 0.
        if (sscanf(line, "%d %u %lf %lf %lf %lf %lf %c", &entry.id, &use.pages, &use.paperArea, &use.covered[0],
                   &use.covered[1], &use.covered[2], &use.covered[3], &rest) != 7 ||
            entry.id <= 0)
            continue;
        // %lf also accepts "nan" and "inf", which would spoil any sum they enter.
        bool finite = std::isfinite(use.paperArea);
        for (double covered : use.covered)
            finite = finite && std::isfinite(covered);
        if (finite)
            entries.push_back(entry);
    }
    fclose(file);
    return entries;
}

// Writes a whole new file, syncs it and only then renames it over the list, so a full disk or a
// crash midway leaves the old list in place. Once good is false the later steps are skipped, but
// an open file is still closed.
bool JobRecords::write(const std::vector<Entry>& entries, std::string* error) const
{
    const std::string temporary = listPath + ".new";
    FILE* file = fopen(temporary.c_str(), "we");
    bool good = file && fputs(kHeader, file) >= 0;
    for (const Entry& entry : entries) {
        const TonerUse& use = entry.use;
        good = good && fprintf(file, "%d %u %.3f %.3f %.3f %.3f %.3f\n", entry.id, use.pages, use.paperArea,
                               use.covered[0], use.covered[1], use.covered[2], use.covered[3]) > 0;
    }
    good = good && fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (file && fclose(file) != 0)
        good = false;
    good = good && rename(temporary.c_str(), listPath.c_str()) == 0;
    if (!good) {
        *error = "Cannot write " + listPath + ": " + strerror(errno);
        unlink(temporary.c_str());
    }
    return good;
}

// Relies on entries being newest first: of 12 jobs PAPPL still has, the last 2 go. Names are
// pushed together with entries, so one index fits both. Only previews are deleted here; the caller
// must write the shortened list.
std::vector<JobRecords::Entry> JobRecords::prune(std::vector<Entry> entries, std::vector<std::string>* names) const
{
    const std::map<int, std::string> kept = history(printer);
    std::vector<Entry> left;
    for (const Entry& entry : entries) {
        const auto job = kept.find(entry.id);
        if (job != kept.end() && left.size() < kKept) {
            left.push_back(entry);
            if (names)
                names->push_back(job->second);
        } else {
            unlink(previewFile(entry.id).c_str());
        }
    }
    return left;
}

bool JobRecords::add(int jobId, const TonerUse& use, std::string* error)
{
    std::vector<Entry> entries = read();
    // A job added again keeps only its latest record, which moves to the front.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == jobId; }),
                  entries.end());
    entries.insert(entries.begin(), Entry{jobId, use});
    if (write(prune(std::move(entries), nullptr), error))
        return true;
    unlink(previewFile(jobId).c_str());
    return false;
}

std::vector<JobRecord> JobRecords::current()
{
    const std::vector<Entry> entries = read();
    std::vector<std::string> names;
    const std::vector<Entry> left = prune(entries, &names);
    // prune() only removes entries, so equal sizes mean an unchanged list that needs no writing.
    std::string error;
    // A list that cannot be written now is pruned again at the next look.
    if (left.size() != entries.size())
        write(left, &error);
    std::vector<JobRecord> records;
    for (size_t i = 0; i < left.size(); ++i)
        records.push_back({left[i].id, names[i], left[i].use, !previewPath(left[i].id).empty()});
    return records;
}

void JobRecords::tidy()
{
    DIR* folder = opendir(previewFolder.c_str());
    if (!folder)
        return;
    const std::vector<Entry> entries = read();
    while (const dirent* file = readdir(folder)) {
        int id = 0;
        const bool listed =
            previewJob(file->d_name, &id) &&
            std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
        // Only names starting with "job-" may be removed, which spares "." and ".." and files of
        // other kinds.
        const bool ours = strncmp(file->d_name, "job-", 4) == 0;
        if (ours && !listed)
            unlink((previewFolder + "/" + file->d_name).c_str());
    }
    closedir(folder);
}
