// Ghostscript as the child process of a PDF job, confined: it interprets documents that anyone
// who can reach the server sends, so whatever a document makes it do stays inside the job.
// No shell; -dSAFER (the job's arguments); only standard input and error (/dev/null), standard
// output (the raster pipe) and the document (kPdfDescriptor) open; no core files; and limits on
// its address space and CPU time that end a runaway document's job instead of starving the host.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

// Address space (RLIMIT_AS): the heaviest legitimate page measured, a full-bleed photograph on
// the largest paper (A3, 600 dpi CMYK) under a transparent overlay, peaks at 162 MiB; 1 GiB
// leaves six times that. A document that asks for more fails with Ghostscript's VMerror.
constexpr rlim_t kGhostscriptAddressSpace = rlim_t(1) << 30;
// CPU time (RLIMIT_CPU), for the whole document, since it counts over the process's life: that
// page takes 5 s of CPU and a blank A3 page 0.06 s, so 30 minutes prints some 350 such
// photographs or 30,000 blank pages in one job. Past it Ghostscript gets SIGXCPU (and SIGKILL
// 10 s later, should it ignore that).
constexpr rlim_t kGhostscriptCpuSeconds = 30 * 60;

// Starts args (args[0] looked up on PATH) with the document `file` open on kPdfDescriptor, its
// scratch files in the document's folder (the spool) and its standard output on a pipe.
// Answers the pid and the pipe's reading end, or 0 with errno telling why it could not start.
pid_t spawnGhostscript(const std::vector<std::string>& args, const char* file, int* readEnd);
