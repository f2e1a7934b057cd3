// The printer's test page: the web page's "Print Test Page" button, and the CUPS command files
// (application/vnd.cups-command) that CUPS's "Print Self-Test Page" and desktop printer dialogs
// send, print the built-in sample page through the job's pipeline at the printer's defaults.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>

// The document format of command files.
constexpr char kCommandFileFormat[] = "application/vnd.cups-command";

// pappl_pr_testpage_cb_t: writes a command file that asks for the self-test page into PAPPL's
// temporary folder (PAPPL removes it with its job) and answers its name; null when it cannot.
const char* testPageFile(pappl_printer_t* printer, char* buffer, size_t size);
// pappl_mime_cb_t: a document whose first line is "#CUPS-COMMAND" is a command file.
const char* commandFileFormat(const unsigned char* header, size_t size, void* context);
// pappl_mime_filter_cb_t for command files: PrintSelfTestPage prints the sample page; other
// commands, which the printer has nothing to do for, are logged.
bool printCommandFile(pappl_job_t* job, pappl_device_t* device, void* context);
