// What a printer's device says of itself, and waiting for a device that does not answer.
//
// PAPPL tells clients what its own state says; this adds what the device says: the port's or
// SNMP status (media empty or jammed, a door or cover open, ...), and whether it answers at all.
// A job whose printer cannot be reached waits for it, pending, with a message that says why,
// and prints once it answers; the printer stays idle with offline-report and
// connecting-to-device meanwhile. The device a job's wait opened is the one the job prints on.
#pragma once

#include <pappl/pappl.h>

#include <chrono>
#include <string>

// pappl_pr_status_cb_t: asks the device for its status (at most every few seconds, and not
// while a job waits for the device) and sets the printer's reasons from the answer.
bool deviceStatus(pappl_printer_t* printer);

// Before a spooled job starts: waits until the printer's device opens. False when the job is
// no longer to start (cancelled, printer deleted, server stopping): it is left as it is.
bool waitForDevice(pappl_job_t* job);
// Waits, at most `limit`, until no job waits for its device: the end of the server frees the
// printers and jobs that a wait looks at.
void waitForDeviceWaiters(std::chrono::milliseconds limit);
// Before a streamed job starts: opens the device once; false, with why in *why, when it does
// not answer.
bool openDeviceForStream(pappl_job_t* job, std::string* why);
// After the job: closes the device the wait opened if PAPPL did not take it, and the device
// PAPPL kept for the next job if this one lost its connection; leaves the job's message to its
// end.
void finishDeviceWait(pappl_job_t* job);

// For the wrappers of papplDeviceOpen and papplDeviceClose: the device opened for this thread's
// job (nullptr when none, or for another URI), asked first on every open, and the devices open
// at the moment.
pappl_device_t* takeOpenedDevice(const char* uri);
// Whether this thread's open is only to clear the printer's device: it opens nothing.
bool openOnlyClears();
void deviceOpened(pappl_device_t* device, const char* uri);
void deviceClosed(pappl_device_t* device);

// The job's device took no more data: the job is aborted by the system, and the printer is
// offline until it answers again.
void connectionLost(pappl_job_t* job);

// printer-state-reasons in an IPP message about the printer, as the device's state asks:
// offline-report for a device that does not answer, with connecting-to-device while a job
// waits for it.
void reportDeviceReasons(pappl_printer_t* printer, ipp_t* ipp);
