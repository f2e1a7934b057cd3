#include "app/GhostscriptChild.h"

#include "app/PdfPlacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Ghostscript's scratch files (band lists of tens of MiB on a photograph) go next to the job's
// document, in the spool on disk: the server's own TMPDIR may be a small runtime folder (the
// packaged service's holds its domain socket in /run).
std::vector<std::string> environmentFor(const char* file)
{
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v)
        if (strncmp(*v, "TMPDIR=", 7) != 0)
            variables.emplace_back(*v);
    const char* slash = strrchr(file, '/');
    if (slash && slash != file)
        variables.push_back("TMPDIR=" + std::string(file, slash));
    return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Moves a descriptor above the ones the child's are placed on, so that placing one never
// overwrites another (a server started with standard descriptors closed gets low numbers).
int aboveChildDescriptors(int fd)
{
    if (fd < 0 || fd > kPdfDescriptor)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kPdfDescriptor + 1);
    close(fd);
    return moved;
}

[[noreturn]] void reportAndExit(int failure)
{
    const int error = errno;
    (void)!write(failure, &error, sizeof error);
    _exit(127);
}

// In the forked child of a threaded server: async-signal-safe calls only, on what the parent
// prepared. Every descriptor but the four is marked close-on-exec, the failure pipe's too,
// which so tells the parent that exec succeeded.
[[noreturn]] void becomeGhostscript(char* const argv[], char* const envp[], int document, int null, int output,
                                    int failure, pid_t server)
{
    // Ghostscript ends with the server, however the server ends (a stop that does not wait for
    // the job, a crash): the job thread that forked it waits for it, so only the server's end
    // leaves it without a parent. Asked before the check, so a server gone in between is seen.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != server)
        _exit(127);
    // The server ignores SIGPIPE and its threads may block signals: Ghostscript gets the
    // defaults, so that it ends when the job stops reading and when the job's cancel kills it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
    const rlimit memory = {kGhostscriptAddressSpace, kGhostscriptAddressSpace};
    const rlimit cpu = {kGhostscriptCpuSeconds, kGhostscriptCpuSeconds + 10};
    const rlimit noCore = {0, 0};
    if (dup2(null, 0) < 0 || dup2(output, 1) < 0 || dup2(null, 2) < 0 || dup2(document, kPdfDescriptor) < 0 ||
        close_range(kPdfDescriptor + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || setrlimit(RLIMIT_AS, &memory) != 0 ||
        setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0)
        reportAndExit(failure);
    execvpe(argv[0], argv, envp);
    reportAndExit(failure);
}

} // namespace

pid_t spawnGhostscript(const std::vector<std::string>& args, const char* file, int* readEnd)
{
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = environmentFor(file);
    const std::vector<char*> argv = pointersTo(argStrings);
    const std::vector<char*> envp = pointersTo(envStrings);
    int output[2] = {-1, -1};
    int failure[2] = {-1, -1};
    const int document = aboveChildDescriptors(open(file, O_RDONLY | O_CLOEXEC));
    const int null = aboveChildDescriptors(open("/dev/null", O_RDWR | O_CLOEXEC));
    pid_t pid = -1;
    if (document >= 0 && null >= 0 && pipe2(output, O_CLOEXEC) == 0 && pipe2(failure, O_CLOEXEC) == 0) {
        for (int* fd : {&output[0], &output[1], &failure[0], &failure[1]})
            *fd = aboveChildDescriptors(*fd);
        const pid_t server = getpid();
        if (output[0] >= 0 && output[1] >= 0 && failure[0] >= 0 && failure[1] >= 0)
            pid = fork();
        if (pid == 0)
            becomeGhostscript(argv.data(), envp.data(), document, null, output[1], failure[1], server);
    }
    int error = errno;
    for (int fd : {document, null, output[1], failure[1]})
        if (fd >= 0)
            close(fd);
    if (pid > 0) {
        int childError = 0;
        ssize_t n = 0;
        while ((n = read(failure[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
        }
        if (n == (ssize_t)sizeof childError) {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid = -1;
            error = childError;
        }
    }
    if (failure[0] >= 0)
        close(failure[0]);
    if (pid <= 0) {
        if (output[0] >= 0)
            close(output[0]);
        errno = error;
        return 0;
    }
    *readEnd = output[0];
    return pid;
}
