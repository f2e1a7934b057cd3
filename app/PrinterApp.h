// The printer application as the "server" sub-command runs it: the PAPPL system made from
// the server's options, with the mosaic driver, the PDF filter, the labels of the web page,
// and its state saved to and loaded from the state file. One PrinterApp lives as long as the
// process; PAPPL's callbacks get it as their context.
#pragma once

#include "app/LogRotation.h"
#include "app/ServerConfig.h"

#include <pappl/pappl.h>

#include <list>
#include <string>

class PrinterApp {
public:
    // pappl_ml_system_cb_t: data is the PrinterApp.
    static pappl_system_t* createSystem(int count, cups_option_t* options, void* data);

private:
    pappl_system_t* create(int count, cups_option_t* options);
    static bool saveState(pappl_system_t* system, void* data);

    ServerConfig config;
    LogRotation logRotation;
    std::list<std::string> labels; // PAPPL keeps pointers to the strings it is given
};
