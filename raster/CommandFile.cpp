/*
 * Collects a command file's text from a descriptor, then checks its first line and keeps the first
 * word of each later line that is neither blank nor a comment.
 */
#include "raster/CommandFile.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

bool parseCommandFile(const std::string& text, std::vector<std::string>* commands)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line.compare(0, 13, "#CUPS-COMMAND") != 0 ||
        line.find_first_not_of(" \t\r", 13) != std::string::npos)
        return false;
    // Cleared only after the first line has passed, so a refused text leaves the caller's list as
    // it was.
    commands->clear();
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name[0] != '#')
            commands->push_back(name);
    }
    return true;
}

bool isCommand(const std::string& command, const char* name)
{
    return strcasecmp(command.c_str(), name) == 0;
}

bool readCommandText(int fd, std::string* text, size_t limit)
{
    text->clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buffer, (size_t)n);
        // Tested after appending: exactly `limit` bytes pass, and a refused text may hold up to
        // 4096 more.
        if (text->size() > limit)
            return false;
    }
}
