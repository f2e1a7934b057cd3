// mosaic-printer-app: the printer as an IPP Everywhere printer. PAPPL's main loop gives the
// sub-commands (server, add, delete, printers, submit, shutdown, ...); "server" runs the
// Printer Application in the foreground.
#include "app/PrinterApp.h"
#include "app/PrinterDriver.h"

#include <pappl/pappl.h>

int main(int argc, char* argv[])
{
    PrinterApp app;
    int driverCount = 0;
    pappl_pr_driver_t* drivers = printerDrivers(&driverCount);
    return papplMainloop(argc, argv, MOSAIC_VERSION, nullptr, driverCount, drivers, nullptr, printerDriverCallback,
                         nullptr, nullptr, PrinterApp::createSystem, nullptr, &app);
}
