// A PDF job's total, known before its first page prints, so that clients can show "page 7 of
// 12" from the start: Ghostscript, confined as for printing, opens the document and counts its
// pages, and the job's page range makes the job's impressions of them.
#pragma once

#include <pappl/pappl.h>

class CancelWatch;

// The pages of the document at `file`, or 0 when Ghostscript could not tell (a damaged
// document, whose printing then reports why). The count ends with the job's cancel and, as a
// page does, after `secondsLimit` seconds of processor time.
unsigned countPdfPages(pappl_job_t* job, const char* file, CancelWatch& cancel, unsigned secondsLimit);

// The pages a document of `pages` pages prints within the job's page range: the job's
// impressions, which IPP counts for one copy.
int printedPages(unsigned pages, const pappl_pr_options_t& options);
