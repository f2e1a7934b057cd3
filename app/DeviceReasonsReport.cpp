// printer-state-reasons that PAPPL 1.3 has no bit for: offline-report (PAPPL only knows
// "offline", which clients take for an error of the printer) and connecting-to-device.
//
// Every IPP message about a printer's state (Get-Printer-Attributes, Get-Printers, events) gets
// its printer-state-reasons from _papplPrinterCopyStateNoLock, which the library reaches
// through its dynamic symbols, so the definition below comes first: it lets PAPPL write the
// reasons, then words the device's part as app/DeviceStatus knows it. It only renames a value
// PAPPL wrote and adds one, so a PAPPL that writes these itself is left as it is.
#include "app/DeviceStatus.h"

#include <pappl/pappl.h>

#include <dlfcn.h>

extern "C" void _papplPrinterCopyStateNoLock(pappl_printer_t* printer, ipp_tag_t group, ipp_t* ipp,
                                             pappl_client_t* client, cups_array_t* requested)
{
    using Copy = void (*)(pappl_printer_t*, ipp_tag_t, ipp_t*, pappl_client_t*, cups_array_t*);
    static const Copy copy = reinterpret_cast<Copy>(dlsym(RTLD_NEXT, "_papplPrinterCopyStateNoLock"));
    copy(printer, group, ipp, client, requested);
    reportDeviceReasons(printer, ipp);
}
