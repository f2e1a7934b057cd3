// The keep-alive thread and the shared output lock, on a real pipe. Ticks are shortened so
// the ten-tick idle interval takes milliseconds; the timing assertions only rely on the
// thread never writing before ten ticks have passed (sleeps may run long, never short).
#include "stream/GDIPrinterWakener.h"

#include "records/PrinterRecords.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kNull(kNullCommand, kNullCommandSize);
const std::string kShiftRun = [] {
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += kNull;
    return s;
}();

// The keep-alive over a descriptor, as the filter runs it, with the job's cancel token.
struct Wakener {
    explicit Wakener(int fd, unsigned tick = GDIPrinterWakener::kDefaultTickMicroseconds)
        : sink(fd), w(sink, cancel, tick)
    {
    }
    FdOutputSink sink;
    CancelToken cancel;
    GDIPrinterWakener w;
};

// A pipe whose read end is drained by a thread that notes when each chunk arrived.
class PipeCapture {
public:
    PipeCapture()
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        readFD = fds[0];
        writeFD = fds[1];
        reader = std::thread([this] {
            char buf[65536];
            for (;;) {
                ssize_t n = read(readFD, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                arrivals.push_back({data.size(), Clock::now()});
                data.append(buf, size_t(n));
                received.store(data.size());
            }
        });
    }
    ~PipeCapture() { finish(); }

    // Closes the write end and waits for everything written so far.
    const std::string& finish()
    {
        if (writeFD >= 0) {
            close(writeFD);
            writeFD = -1;
        }
        if (reader.joinable())
            reader.join();
        if (readFD >= 0) {
            close(readFD);
            readFD = -1;
        }
        return data;
    }

    // When the byte at offset arrived.
    Clock::time_point arrivalOf(size_t offset) const
    {
        Clock::time_point when{};
        for (const auto& a : arrivals)
            if (a.offset <= offset)
                when = a.time;
        return when;
    }

    int writeFD = -1;
    // Bytes read so far; safe to read while the reader runs.
    std::atomic<size_t> received{0};

private:
    struct Arrival {
        size_t offset;
        Clock::time_point time;
    };
    int readFD = -1;
    std::thread reader;
    std::string data;
    std::vector<Arrival> arrivals;
};

// Splits a stream into null commands and records of the form 'R' + 7 more bytes.
struct Parsed {
    std::vector<size_t> nullOffsets;
    std::vector<size_t> recordOffsets;
    bool wellFormed = true;
};

Parsed parse(const std::string& s, size_t recordSize, char recordByte)
{
    Parsed p;
    size_t at = 0;
    while (at < s.size()) {
        if (s.compare(at, kNullCommandSize, kNull) == 0) {
            p.nullOffsets.push_back(at);
            at += kNullCommandSize;
        } else if (s[at] == recordByte && s.size() - at >= recordSize) {
            p.recordOffsets.push_back(at);
            at += recordSize;
        } else {
            p.wellFormed = false;
            break;
        }
    }
    return p;
}

TEST(Wakener, Counter)
{
    Wakener k(-1);
    GDIPrinterWakener& w = k.w;
    EXPECT_EQ(w.counter(), 10);
    for (int i = 0; i < 3; ++i)
        w.countDown();
    EXPECT_EQ(w.counter(), 7);
    for (int i = 0; i < 20; ++i)
        w.countDown();
    EXPECT_EQ(w.counter(), 0); // never below zero
    w.setCheckpoint();
    EXPECT_EQ(w.counter(), 10);
    w.countDown();
    w.resetCounter();
    EXPECT_EQ(w.counter(), 10);
}

TEST(Wakener, JobIsFramedBy32NullCommands)
{
    PipeCapture out;
    const std::string header = "GDIJ-header-bytes";
    Clock::duration stopTime{};
    {
        Wakener k(out.writeFD);
        GDIPrinterWakener& w = k.w; // the real one-second tick
        w.start();
        EXPECT_TRUE(w.running());
        EXPECT_TRUE(w.write(header.data(), header.size()));
        w.setCheckpoint();
        EXPECT_TRUE(w.write(kJobTrailer, kJobTrailerSize));
        w.setCheckpoint();
        Clock::time_point t0 = Clock::now();
        w.stop();
        stopTime = Clock::now() - t0;
        EXPECT_FALSE(w.running());
    }
    EXPECT_EQ(out.finish(), kShiftRun + header + "JIDG" + kShiftRun);
    // stop wakes the sleeping thread instead of waiting out its tick.
    EXPECT_LT(stopTime, std::chrono::milliseconds(500));
}

// One attempt: writes every millisecond with a checkpoint after each. Answers the longest
// gap between checkpoints, and the null commands seen between the two shift-data runs.
struct SteadyRun {
    Clock::duration longestGap{};
    size_t extraNulls = 0;
    size_t records = 0;
    bool wellFormed = false;
};

SteadyRun steadyWrites(unsigned tickUs, int writes)
{
    PipeCapture out;
    SteadyRun run;
    {
        Wakener k(out.writeFD, tickUs);
        GDIPrinterWakener& w = k.w;
        Clock::time_point last = Clock::now();
        w.start();
        const char record[8] = {'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R'};
        for (int i = 0; i < writes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(w.write(record, sizeof record));
            w.setCheckpoint();
            Clock::time_point now = Clock::now();
            run.longestGap = std::max(run.longestGap, now - last);
            last = now;
        }
        w.stop();
    }
    Parsed p = parse(out.finish(), 8, 'R');
    run.wellFormed = p.wellFormed;
    run.records = p.recordOffsets.size();
    run.extraNulls = p.nullOffsets.size() - 64;
    return run;
}

TEST(Wakener, NoNullCommandWhileWritesComeFasterThanTheInterval)
{
    const unsigned tickUs = 5000; // idle interval of ten ticks: 50 ms
    for (int attempt = 0; attempt < 3; ++attempt) {
        SteadyRun run = steadyWrites(tickUs, 150);
        ASSERT_TRUE(run.wellFormed);
        ASSERT_EQ(run.records, 150u);
        // Only a run whose writes really came well inside the interval proves anything; a
        // machine too busy to keep the pace gets another attempt.
        if (run.longestGap < std::chrono::microseconds(8 * tickUs)) {
            EXPECT_EQ(run.extraNulls, 0u);
            return;
        }
    }
    GTEST_SKIP() << "the machine never kept writes within the keep-alive interval";
}

TEST(Wakener, NullCommandsDuringALongPause)
{
    // The pause lasts until a null command has arrived (however busy the machine is); it
    // must come no earlier than ten ticks after the last write.
    const unsigned tickUs = 5000;
    const auto interval = std::chrono::microseconds(10 * tickUs);
    PipeCapture out;
    Clock::time_point lastWrite;
    {
        Wakener k(out.writeFD, tickUs);
        GDIPrinterWakener& w = k.w;
        w.start();
        EXPECT_TRUE(w.write("RRRRRRRR", 8));
        lastWrite = Clock::now(); // the reset below comes after this point
        w.setCheckpoint();
        const size_t before = kShiftRun.size() + 8;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (out.received.load() <= before && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(tickUs));
        EXPECT_TRUE(w.write("RRRRRRRR", 8));
        w.setCheckpoint();
        w.stop();
    }
    const std::string& s = out.finish();
    Parsed p = parse(s, 8, 'R');
    ASSERT_TRUE(p.wellFormed);
    ASSERT_EQ(p.recordOffsets.size(), 2u);
    std::vector<size_t> pauseNulls;
    for (size_t at : p.nullOffsets)
        if (at > p.recordOffsets[0] && at < p.recordOffsets[1])
            pauseNulls.push_back(at);
    ASSERT_GE(pauseNulls.size(), 1u);
    EXPECT_EQ(p.nullOffsets.size(), 64 + pauseNulls.size()); // nothing outside the pause
    for (size_t i = 0; i < pauseNulls.size(); ++i)
        EXPECT_GE(out.arrivalOf(pauseNulls[i]) - lastWrite, interval * int(i + 1)) << i;
}

TEST(Wakener, IdleIntervalIsTenTicks)
{
    // With writes stopped, the first null command is due ten to eleven ticks after the last
    // write (the write falls anywhere within a tick) and each further one ten ticks after the
    // one before. Sleeps run long, never short, so the time since the last write bounds every
    // null command from below exactly; between two arrivals the reader may have been late for
    // the first, hence the allowance of two ticks there. From above, the shortest interval of
    // a few attempts is taken: a busy machine stretches ten ticks by a fraction of one, an
    // interval one tick longer or doubled stretches them by whole ticks.
    const unsigned tickUs = 10000;
    const auto tick = std::chrono::microseconds(tickUs);
    const int kPauseNulls = 4;
    auto ticks = [tick](Clock::duration d) { return std::chrono::duration<double>(d) / tick; };
    double shortestFirst = 1e9, shortestBetween = 1e9;
    for (int attempt = 0; attempt < 3 && (shortestFirst >= 12 || shortestBetween >= 11); ++attempt) {
        PipeCapture out;
        Clock::time_point lastWrite;
        {
            Wakener k(out.writeFD, tickUs);
            GDIPrinterWakener& w = k.w;
            w.start();
            lastWrite = Clock::now(); // the write resets the idle counter after this point
            EXPECT_TRUE(w.write("RRRRRRRR", 8));
            const size_t awaited = kShiftRun.size() + 8 + kPauseNulls * kNullCommandSize;
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            while (out.received.load() < awaited && Clock::now() < deadline)
                std::this_thread::sleep_for(tick);
            w.stop();
        }
        const std::string& s = out.finish();
        Parsed p = parse(s, 8, 'R');
        ASSERT_TRUE(p.wellFormed);
        ASSERT_EQ(p.recordOffsets.size(), 1u);
        std::vector<Clock::time_point> pause; // arrivals between the record and the closing run
        for (size_t at : p.nullOffsets)
            if (at > p.recordOffsets[0] && at < s.size() - kShiftRun.size())
                pause.push_back(out.arrivalOf(at));
        ASSERT_GE(pause.size(), size_t(kPauseNulls));
        for (size_t i = 0; i < pause.size(); ++i) {
            EXPECT_GE(ticks(pause[i] - lastWrite), 10.0 * double(i + 1)) << "null command " << i;
            if (i > 0) {
                const double between = ticks(pause[i] - pause[i - 1]);
                EXPECT_GE(between, 8.0) << "null commands " << i - 1 << " and " << i;
                shortestBetween = std::min(shortestBetween, between);
            }
        }
        shortestFirst = std::min(shortestFirst, ticks(pause[0] - lastWrite));
    }
    EXPECT_LT(shortestFirst, 12.0) << "ticks from the last write to the first null command";
    EXPECT_LT(shortestBetween, 11.0) << "ticks between two null commands";
}

TEST(Wakener, NoNullCommandBetweenAWriteThatBlockedAndTheNext)
{
    // The printer stops reading for longer than the idle interval while a piece of a record
    // is being written. The keep-alive may not slip a null command in after that piece.
    const unsigned tickUs = 2000;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(40 * tickUs));
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            received.append(buf, size_t(n));
    });
    const std::string piece(65536, 'R');
    {
        Wakener k(fds[1], tickUs);
        GDIPrinterWakener& w = k.w;
        w.start();
        EXPECT_TRUE(w.write(piece.data(), piece.size())); // blocks until the reader wakes
        w.setCheckpoint();
        EXPECT_TRUE(w.write(piece.data(), piece.size()));
        w.setCheckpoint();
        w.stop();
    }
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ASSERT_EQ(received.size(), 2 * piece.size() + 2 * kShiftRun.size());
    EXPECT_EQ(received.substr(kShiftRun.size(), 2 * piece.size()), piece + piece);
}

TEST(Wakener, ACancelledJobGivesUpAnOutputThatTakesNothing)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // nobody reads: the pipe fills and stays full
    Wakener k(fds[1], 1000);
    GDIPrinterWakener& w = k.w;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        k.cancel.cancel();
    });
    const std::string big(1 << 20, 'R');
    const auto begin = Clock::now();
    EXPECT_FALSE(w.write(big.data(), big.size()));
    EXPECT_EQ(errno, ECANCELED);
    const auto waited = Clock::now() - begin;
    canceller.join();
    EXPECT_LT(waited, std::chrono::seconds(2));
    const auto again = Clock::now();
    EXPECT_FALSE(w.write("RRRRRRRR", 8)) << "later writes fail at once";
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(50));
    close(fds[0]);
    close(fds[1]);
}

TEST(Wakener, WritesFromTwoThreadsNeverInterleave)
{
    // Blocks larger than the pipe, on a non-blocking descriptor, so every block goes out in
    // several partial writes; the keep-alive thread meanwhile fires every ten ticks because
    // the writers never set a checkpoint.
    PipeCapture out;
    int flags = fcntl(out.writeFD, F_GETFL);
    ASSERT_EQ(fcntl(out.writeFD, F_SETFL, flags | O_NONBLOCK), 0);
    const size_t blockSize = 70000;
    const int blocksPerThread = 12;
    {
        Wakener k(out.writeFD, 100);
        GDIPrinterWakener& w = k.w;
        w.start();
        auto writer = [&w, blockSize](char fill) {
            std::string block(blockSize, fill);
            for (int i = 0; i < blocksPerThread; ++i) {
                EXPECT_TRUE(w.write(block.data(), block.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        };
        std::thread a(writer, 'A');
        std::thread b(writer, 'B');
        a.join();
        b.join();
        w.stop();
    }
    const std::string& s = out.finish();
    size_t at = 0, nulls = 0, blocksA = 0, blocksB = 0;
    while (at < s.size()) {
        if (s.compare(at, kNullCommandSize, kNull) == 0) {
            ++nulls;
            at += kNullCommandSize;
            continue;
        }
        const char fill = s[at];
        ASSERT_TRUE(fill == 'A' || fill == 'B') << "stray byte at " << at;
        ASSERT_EQ(s.compare(at, blockSize, std::string(blockSize, fill)), 0) << "block at " << at << " was broken up";
        (fill == 'A' ? blocksA : blocksB)++;
        at += blockSize;
    }
    EXPECT_EQ(blocksA, size_t(blocksPerThread));
    EXPECT_EQ(blocksB, size_t(blocksPerThread));
    EXPECT_GE(nulls, 64u);
}

TEST(Wakener, FailedWritesAnswerFalse)
{
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    int full = open("/dev/full", O_WRONLY);
    struct Case {
        int fd;
        int error;
    } cases[] = {{fds[1], EPIPE}, {full, ENOSPC}, {-1, EBADF}};
    for (const Case& c : cases) {
        if (c.fd == full && full < 0)
            continue;
        Wakener k(c.fd, 1000);
        GDIPrinterWakener& w = k.w;
        w.start(); // shift data failures are ignored
        errno = 0;
        EXPECT_FALSE(w.write("GDIB", 4)) << c.fd;
        EXPECT_EQ(errno, c.error) << c.fd;
        w.stop();
    }
    close(fds[1]);
    if (full >= 0)
        close(full);
    sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Wakener, DestroyedWhileRunningJoinsItsThread)
{
    PipeCapture out;
    Clock::time_point t0;
    {
        Wakener k(out.writeFD);
        GDIPrinterWakener& w = k.w; // the real one-second tick
        w.start();
        t0 = Clock::now();
    } // no stop: the destructor ends the thread and writes nothing
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(out.finish(), kShiftRun);
}

TEST(Wakener, StartsAgainAfterStop)
{
    PipeCapture out;
    {
        Wakener k(out.writeFD);
        GDIPrinterWakener& w = k.w;
        w.start();
        w.stop();
        w.start();
        EXPECT_TRUE(w.running());
        w.stop();
    }
    EXPECT_EQ(out.finish(), kShiftRun + kShiftRun + kShiftRun + kShiftRun);
}

} // namespace
