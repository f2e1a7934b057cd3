#include "tests/app/RawPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace apptest {

namespace {

// How long a connection may stay silent before the listener gives up on it, and how often
// the accept loop looks at its stop mark.
constexpr int kSilenceMs = 60000;
constexpr int kPollMs = 100;
constexpr int kSlowBuffer = 16384;
constexpr int kHeldBuffer = 4096;

} // namespace

RawPort::RawPort(int port, size_t dropAfter, size_t bytesPerSecond, bool held)
    : dropAfter(dropAfter), slowStart(held), perPoll(bytesPerSecond * kPollMs / 1000), held(held)
{
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A slow or held printer's small receive buffer (accepted connections take the listener's):
    // the sender then waits for it instead of handing its whole stream to the kernel; a held
    // one's stops the sender within a few pages.
    const int small = held ? kHeldBuffer : kSlowBuffer;
    if (held || bytesPerSecond > 0)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    socklen_t length = sizeof addr;
    if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listener, 4) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        portNumber = ntohs(addr.sin_port);
    if (portNumber)
        acceptor = std::thread([this] { run(); });
}

RawPort::~RawPort()
{
    stop = true;
    if (acceptor.joinable())
        acceptor.join();
    if (listener >= 0)
        close(listener);
}

std::vector<std::string> RawPort::ended(size_t count, std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, limit, [&] { return received.size() >= count; });
    return received;
}

std::vector<std::string> RawPort::endedWithData(size_t count, std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, limit, [&] { return withData(received).size() >= count; });
    return withData(received);
}

void RawPort::run()
{
    while (!stop && held)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    while (!stop) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Once released, a held connection takes its data as fast as it can again.
        const int window = 1 << 20;
        if (slowStart)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        std::string bytes;
        char buffer[65536];
        const size_t dropAt = dropAfter;
        int silentMs = 0;
        while (!stop && silentMs < kSilenceMs && (dropAt == 0 || bytes.size() < dropAt)) {
            pollfd c = {fd, POLLIN, 0};
            if (poll(&c, 1, kPollMs) <= 0) {
                silentMs += kPollMs;
                continue;
            }
            silentMs = 0;
            const size_t slow = perPoll;
            const ssize_t n = read(fd, buffer, slow > 0 && slow < sizeof buffer ? slow : sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, (size_t)n);
            if (slow > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        if (dropAt > 0 && bytes.size() >= dropAt)
            dropAfter = 0;
        close(fd);
        std::lock_guard<std::mutex> guard(lock);
        received.push_back(bytes);
        changed.notify_all();
    }
}

std::vector<std::string> withData(const std::vector<std::string>& connections)
{
    std::vector<std::string> found;
    for (const std::string& c : connections)
        if (!c.empty())
            found.push_back(c);
    return found;
}

} // namespace apptest
