// A printer's raw port on 127.0.0.1 for the Printer Application's tests: a TCP listener that
// takes connections one after the other and keeps the bytes of each.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

class RawPort {
public:
    // Listens on `port`, or on a free one when 0. dropAfter: the first connection to carry that
    // many bytes is closed by the printer there (0: none), as a printer that goes away (and
    // comes back) does.
    // bytesPerSecond: the printer takes data at most that fast, as a slow printer does, until
    // takeAtFullSpeed (0: as fast as it comes).
    // held: nothing is read until release(), and the connections take little data in the
    // meantime, as a busy printer does: the job is kept in the middle of its stream.
    explicit RawPort(int port = 0, size_t dropAfter = 0, size_t bytesPerSecond = 0, bool held = false);
    ~RawPort();
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    int port() const { return portNumber; }
    // Starts reading the connections a held port has kept waiting.
    void release() { held = false; }
    // Waits until `count` connections have ended; answers the bytes of each, in order.
    std::vector<std::string> ended(size_t count, std::chrono::seconds limit);
    // Waits until `count` connections that carried data have ended; answers the bytes of each.
    std::vector<std::string> endedWithData(size_t count, std::chrono::seconds limit);
    // From now on every connection is read as fast as data comes.
    void takeAtFullSpeed() { perPoll = 0; }

private:
    void run();

    int listener = -1;
    int portNumber = 0;
    size_t dropAfter;
    bool slowStart;              // held: connections take their data at full speed once released
    std::atomic<size_t> perPoll; // bytes read per poll interval; 0: no limit
    std::atomic<bool> stop{false};
    std::atomic<bool> held;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::thread acceptor;
};

// The connections that carried data: the server asks a network printer for its status over
// connections of their own, which carry none.
std::vector<std::string> withData(const std::vector<std::string>& connections);

} // namespace apptest
