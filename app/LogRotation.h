// Guards a PAPPL 1.3.1 fault: when its log reaches log-max-size, PAPPL opens a new file and
// closes the old descriptor while other threads write to that descriptor without a lock. A
// thread that loaded the old number writes its line into whatever the number is given to next,
// often a client's connection, whose answer it corrupts (a shutdown command then fails). So
// PAPPL is given no maximum size and the server moves the log aside itself: the new file takes
// the old one's descriptor number in one step (dup3), so every write lands in one of the two
// files. Safe on a PAPPL without the fault too: PAPPL then simply never moves the log itself.
#pragma once

#include <pappl/pappl.h>

#include <string>

class LogRotation {
public:
    // Takes over moving the log at `path` aside to `path`.O at maxSize bytes (0: never); the
    // size is looked at once a second. Nothing to do for "-" and "syslog".
    void start(pappl_system_t* system, const std::string& path, size_t maxSize);

private:
    static bool check(pappl_system_t* system, void* data);

    std::string path;
    size_t maxSize = 0;
    int fd = -1; // the descriptor PAPPL writes the log through
};
