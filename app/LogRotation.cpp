/*
 * Finds the descriptor open on the log by device and inode number, and checks the file's size
 * through it from a timer. A full log is renamed and a new file takes over its descriptor. The
 * timer holds the object's address, so the object must outlive it.
 */
#include "app/LogRotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor open on the file at path, or -1.
int descriptorOf(const std::string& path)
{
    struct stat file;
    if (stat(path.c_str(), &file) != 0)
        return -1;
    const int limit = (int)sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < limit && fd < 65536; ++fd) {
        struct stat held;
        if (fstat(fd, &held) == 0 && held.st_dev == file.st_dev && held.st_ino == file.st_ino)
            return fd;
    }
    return -1;
}

} // namespace

void LogRotation::start(pappl_system_t* system, const std::string& logPath, size_t limit)
{
    papplSystemSetMaxLogSize(system, 0);
    if (limit == 0 || logPath == "-" || logPath == "syslog")
        return;
    path = logPath;
    maxSize = limit;
    // Looked up once, so the log must already be open; otherwise no timer is added.
    fd = descriptorOf(path);
    if (fd >= 0)
        papplSystemAddTimerCallback(system, 0, 1, check, this);
}

bool LogRotation::check(pappl_system_t*, void* data)
{
    LogRotation& log = *static_cast<LogRotation*>(data);
    struct stat st;
    if (fstat(log.fd, &st) != 0 || (size_t)st.st_size < log.maxSize)
        return true;
    const std::string aside = log.path + ".O";
    unlink(aside.c_str());
    if (rename(log.path.c_str(), aside.c_str()) != 0)
        return true;
    const int fresh = open(log.path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fresh >= 0) {
        // dup3 does not carry the close-on-exec flag over, so it is given again.
        dup3(fresh, log.fd, O_CLOEXEC);
        close(fresh);
    }
    return true;
}
