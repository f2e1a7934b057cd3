// The last jobs of each printer, with the toner each took and a preview of its first page,
// kept in files beside the printer's toner levels so that they last as PAPPL's own job history
// does, across restarts: `printer-N.jobs` lists them, `printer-N-previews/job-M.png` are the
// previews. A job's record goes when PAPPL no longer keeps the job, or when newer jobs push it
// out. The callers serialize every change (TonerEstimates' lock).
#pragma once

#include "supplies/TonerUse.h"

#include <pappl/pappl.h>

#include <string>
#include <vector>

struct JobRecord {
    int id = 0;
    std::string name; // as PAPPL's history has it
    TonerUse use;
    bool preview = false;
};

class JobRecords {
public:
    // How many jobs a printer keeps records of.
    static constexpr size_t kKept = 10;

    // The records of `printer` in `folder`, the folder of its toner levels.
    JobRecords(pappl_printer_t* printer, const std::string& folder);

    // Where a finished job's preview is to be drawn, before add() lists the job; makes the
    // previews' folder.
    std::string newPreviewPath(int jobId) const;
    // A finished job, with its toner; its preview is the one drawn at newPreviewPath(), if any.
    // False, with `error`, when the list cannot be written: the job's record and preview are
    // then lost, not the others.
    bool add(int jobId, const TonerUse& use, std::string* error);
    // The records of the jobs PAPPL still keeps, newest first; the others are removed.
    std::vector<JobRecord> current();
    // The preview of a listed job, empty when it has none.
    std::string previewPath(int jobId) const;
    // At start, before any job: removes the previews no record names (the server ended between
    // drawing one and listing its job) and pictures left half drawn.
    void tidy();

private:
    struct Entry {
        int id;
        TonerUse use;
    };
    std::vector<Entry> read() const;
    bool write(const std::vector<Entry>& entries, std::string* error) const;
    // Drops the entries PAPPL no longer keeps and the oldest beyond kKept, with their previews;
    // `names` receives the kept jobs' names.
    std::vector<Entry> prune(std::vector<Entry> entries, std::vector<std::string>* names) const;

    std::string previewFile(int jobId) const;

    pappl_printer_t* printer;
    std::string listPath, previewFolder;
};
