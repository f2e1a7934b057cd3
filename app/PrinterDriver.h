// The driver "mosaic": what the printer offers over IPP (media, sources, types, sides,
// qualities, colour modes, resolution, raster types, vendor options, supplies) and the
// callbacks that print on it.
#pragma once

#include <pappl/pappl.h>

// The driver list the system and the main loop are given.
pappl_pr_driver_t* printerDrivers(int* count);

// pappl_pr_driver_cb_t: fills the driver data and the vendor attributes of a new printer.
bool printerDriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                           pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
// pappl_pr_create_cb_t: what a new printer reports from the start (its toner supplies).
void printerCreated(pappl_printer_t* printer, void* context);
