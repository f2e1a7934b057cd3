// How the server runs, from the "server" sub-command's -o options:
//   server-port=PORT        TCP port (default: PAPPL's, 8000 + uid % 1000)
//   listen-hostname=NAME    address to listen on (default: localhost; "*" for every address)
//   spool-directory=DIR     job files (default: the app's own spool folder)
//   state-file=FILE         printers and their defaults (default: the app's own state folder)
//   log-file=FILE           "-" for standard error, "syslog" (default: the app's own log folder)
//   log-level=LEVEL         debug, info, warn, error, fatal (default: info)
//   log-max-size=BYTES      size at which the log file is moved to FILE.O and begun again;
//                           0 never (default: PAPPL's, 1 MiB)
//   auth-service=NAME       PAM service that guards the web page's settings (default: none;
//                           PAPPL then asks for the password set on its security page, if any)
//   page-time-limit=SECONDS processor time Ghostscript may spend on one PDF page before the
//                           job is stopped (default: 300)
#pragma once

#include <cups/cups.h>
#include <pappl/pappl.h>

#include <string>

struct ServerConfig {
    int port = 0;
    std::string listenHostname = "localhost";
    std::string spoolDirectory;
    // The folder of the state file, where other per-printer state goes beside it.
    std::string stateFolder() const;
    std::string stateFile;
    std::string logFile;
    pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_INFO;
    long logMaxSize = -1; // PAPPL's own limit
    std::string authService;
    unsigned pageTimeLimit = 300;

    // False (with *error telling why) for a value that cannot be used.
    bool parse(int count, cups_option_t* options, std::string* error);
    // Makes the folders of the spool, state and log files, readable by their owner alone.
    bool makeFolders(std::string* error) const;
};
