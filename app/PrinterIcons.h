// The printer's own icons (a colour laser printer), which PAPPL serves as printer-icons and
// shows on its web pages, at its three sizes: 48, 128 and 512 pixels.
#pragma once

#include <pappl/pappl.h>

void setPrinterIcons(pappl_pr_driver_data_t* data);
