// The job's printer stream through a network device: a printer added with a socket:// URI
// gets a PDF job's whole stream over one TCP connection, which ends with the job.
#include "tests/app/AppDocuments.h"
#include "tests/app/AppServer.h"
#include "tests/driver/DriverSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// How long a connection may stay silent before the listener gives up on it, and how often
// the accept loop looks at its stop mark.
constexpr int kSilenceMs = 60000;
constexpr int kPollMs = 100;

// A printer's raw port on 127.0.0.1: accepts connections one after the other and keeps the
// bytes of each, until it is destroyed.
class RawPort {
public:
    RawPort()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(listener, 4) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            portNumber = ntohs(addr.sin_port);
        if (portNumber)
            acceptor = std::thread([this] { run(); });
    }
    ~RawPort()
    {
        stop = true;
        if (acceptor.joinable())
            acceptor.join();
        if (listener >= 0)
            close(listener);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    int port() const { return portNumber; }
    // Waits until `count` connections have ended; answers the bytes of each, in order.
    std::vector<std::string> ended(size_t count, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, limit, [&] { return received.size() >= count; });
        return received;
    }

private:
    void run()
    {
        while (!stop) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0)
                continue;
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::string bytes;
            char buffer[65536];
            int silentMs = 0;
            while (!stop && silentMs < kSilenceMs) {
                pollfd c = {fd, POLLIN, 0};
                if (poll(&c, 1, kPollMs) <= 0) {
                    silentMs += kPollMs;
                    continue;
                }
                silentMs = 0;
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                bytes.append(buffer, (size_t)n);
            }
            close(fd);
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(bytes);
            changed.notify_all();
        }
    }

    int listener = -1;
    int portNumber = 0;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> received;
    std::thread acceptor;
};

} // namespace

TEST(SocketDevice, PdfJobArrivesWholeOverOneConnection)
{
    mosaictest::TempDir dir;
    RawPort printer;
    ASSERT_GT(printer.port(), 0);
    apptest::AppServer server(dir.path);
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const apptest::Result added =
        server.addPrinter("raw", "socket://127.0.0.1:" + std::to_string(printer.port()));
    ASSERT_EQ(added.status, 0) << added.out << added.err;

    const std::string pdf = dir.file("two.pdf");
    ASSERT_TRUE(apptest::makePdf(pdf, 2));
    const int id = apptest::printFile(server, "raw", pdf, "application/pdf", nullptr, &error);
    ASSERT_GT(id, 0) << error;
    const apptest::JobStatus status = apptest::waitForJob(server, "raw", id);
    ASSERT_EQ(status.state, IPP_JSTATE_COMPLETED) << status.message << "\n" << server.log();

    // The device closes after the job has completed: the connection ends a moment later.
    const std::vector<std::string> connections = printer.ended(1, std::chrono::seconds(60));
    ASSERT_EQ(connections.size(), 1u) << server.log();
    const std::string stream = dir.file("received.prn");
    drivertest::writeFile(stream, connections[0]);
    const apptest::CheckedStream checked = apptest::verifiedStream(stream);
    EXPECT_TRUE(checked.verified) << checked.why;
    const drivertest::ReadStream s = drivertest::readStreamFile(stream);
    ASSERT_TRUE(s.ok) << s.fault.what;
    EXPECT_TRUE(s.layout.hasTrailer);
    EXPECT_FALSE(s.layout.cancelled);
    EXPECT_TRUE(s.layout.job.colour);
    EXPECT_EQ(s.layout.pages.size(), 2u);
    EXPECT_EQ(server.ended(), "");
}
