// CUPS command files (application/vnd.cups-command), the printer maintenance requests CUPS
// and desktop printer dialogs send ("Print Self-Test Page"): a first line "#CUPS-COMMAND",
// then one command a line with its parameters, and comment lines starting with '#'.
#pragma once

#include <string>
#include <vector>

// The command the driver carries out: it prints the built-in sample page.
constexpr char kPrintSelfTestPage[] = "PrintSelfTestPage";

// The commands of a command file's text, by name, in order (parameters left out); false when
// the text is not a command file.
bool parseCommandFile(const std::string& text, std::vector<std::string>* commands);
// Whether a command is `name`: command names compare without regard to case.
bool isCommand(const std::string& command, const char* name);
// A command file's text from a descriptor, read to its end; at most `limit` bytes (a command
// file is a few lines), false past that or when reading fails.
bool readCommandText(int fd, std::string* text, size_t limit = 65536);
