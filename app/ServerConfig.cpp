/*
 * Turns the server's options into settings and makes the folders they need. parse() first fills in
 * paths that depend on the user running it, then lets each given option replace its default, and
 * stops at the first bad value with a message. makeFolders() and stateFolder() work on the
 * resulting paths, so they come after parse().
 */
#include "app/ServerConfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kAppName[] = "mosaic-printer-app";

// The app's own folders: the system's for root, the user's XDG state folder otherwise.
std::string baseFolder(const char* systemFolder)
{
    if (getuid() == 0)
        return std::string(systemFolder) + "/" + kAppName;
    const char* state = getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as the XDG specification asks, and HOME decides
    // instead.
    if (state && *state == '/')
        return std::string(state) + "/" + kAppName;
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/" + kAppName;
}

// Empty when there is no folder to create: "/a/b.log" gives "/a", while "/b.log" and "b.log" both
// give an empty string.
std::string folderOf(const std::string& file)
{
    const size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : file.substr(0, slash);
}

bool makeFolder(const std::string& path, std::string* error)
{
    if (path.empty())
        return true;
    // Parents come first: "/a/b/c" makes "/a", then "/a/b", then itself. A slash at position 0
    // ends the recursion, so the root is not attempted.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolder(path.substr(0, slash), error))
        return false;
    // A folder that is already there counts as made and keeps its mode.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    *error = "Cannot create " + path + ": " + strerror(errno);
    return false;
}

// A whole decimal number from min to max, written out in full; false for anything else.
bool wholeNumber(const char* value, long min, long max, long* number)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long n = strtol(value, &end, 10);
    // An empty value needs its own test: strtol then leaves end at the terminator, which looks
    // like a number read to its end.
    if (!*value || *end || errno == ERANGE || n < min || n > max)
        return false;
    *number = n;
    return true;
}

} // namespace

bool ServerConfig::parse(int count, cups_option_t* options, std::string* error)
{
    spoolDirectory = baseFolder("/var/spool");
    stateFile = baseFolder("/var/lib") + "/" + kAppName + ".state";
    logFile = baseFolder("/var/log") + "/" + kAppName + ".log";
    if (const char* value = cupsGetOption("server-port", count, options)) {
        long port = 0;
        if (!wholeNumber(value, 1, 65535, &port)) {
            *error = std::string("Bad server-port '") + value + "'";
            return false;
        }
        this->port = (int)port;
    }
    if (const char* value = cupsGetOption("listen-hostname", count, options))
        listenHostname = value;
    if (const char* value = cupsGetOption("spool-directory", count, options))
        spoolDirectory = value;
    if (const char* value = cupsGetOption("state-file", count, options))
        stateFile = value;
    if (const char* value = cupsGetOption("log-file", count, options))
        logFile = value;
    if (const char* value = cupsGetOption("log-max-size", count, options)) {
        // Written only on success; without the option the field stays negative, which
        // PrinterApp::create() takes as PAPPL's own limit.
        if (!wholeNumber(value, 0, LONG_MAX, &logMaxSize)) {
            *error = std::string("Bad log-max-size '") + value + "'";
            return false;
        }
    }
    if (const char* value = cupsGetOption("auth-service", count, options))
        authService = value;
    if (const char* value = cupsGetOption("page-time-limit", count, options)) {
        long seconds = 0;
        if (!wholeNumber(value, 1, 86400, &seconds)) {
            *error = std::string("Bad page-time-limit '") + value + "'";
            return false;
        }
        pageTimeLimit = (unsigned)seconds;
    }
    if (const char* value = cupsGetOption("log-level", count, options)) {
        static const struct {
            const char* name;
            pappl_loglevel_t level;
        } kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG},
                       {"info", PAPPL_LOGLEVEL_INFO},
                       {"warn", PAPPL_LOGLEVEL_WARN},
                       {"error", PAPPL_LOGLEVEL_ERROR},
                       {"fatal", PAPPL_LOGLEVEL_FATAL}};
        bool known = false;
        for (const auto& l : kLevels)
            if (strcmp(l.name, value) == 0) {
                logLevel = l.level;
                known = true;
            }
        if (!known) {
            *error = std::string("Bad log-level '") + value + "'";
            return false;
        }
    }
    return true;
}

bool ServerConfig::makeFolders(std::string* error) const
{
    if (!makeFolder(spoolDirectory, error) || !makeFolder(folderOf(stateFile), error))
        return false;
    if (logFile != "-" && logFile != "syslog" && !makeFolder(folderOf(logFile), error))
        return false;
    return true;
}

std::string ServerConfig::stateFolder() const
{
    const std::string folder = folderOf(stateFile);
    // Tells apart the two cases folderOf() leaves empty: "/b.state" lies in "/", "b.state" in ".".
    return folder.empty() ? (stateFile.rfind('/', 0) == 0 ? "/" : ".") : folder;
}
