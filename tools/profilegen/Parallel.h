// Independent pieces of work spread over the processors.
#pragma once

#include <algorithm>
#include <thread>
#include <vector>

namespace profilegen {

// Calls work(i) for every i in [0, count), each on one of the processors' threads; the
// pieces must not share anything they write.
template <typename Work> void forEachInParallel(int count, Work work)
{
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = t; i < count; i += threads)
                work(i);
        });
    for (std::thread& w : workers)
        w.join();
}

} // namespace profilegen
