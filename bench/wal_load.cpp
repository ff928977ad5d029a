// A load on one database file from many handles at once: writer threads commit small write transactions and
// reader threads run steady short reads, each thread with its own `db::Database` on the file, for a set time.
// The size of the write-ahead log beside the file is sampled every 100 ms; the run prints its largest size and
// the readers' and writers' throughput.
//   wal_load [seconds=60] [writers=4] [readers=4]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "db/database.h"
#include "types/value.h"

namespace {

using namespace quillmere;  // a load driver, not a header
using bench::must;
using bench::take;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 16;  // the small fixed graph the writers keep updating

struct Counts {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
};

void write_loop(const std::string& path, int writer, const std::atomic<bool>& stop, Counts& counts) {
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    std::int64_t step = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        types::PropertyMap params;
        params.insert_or_assign("k", types::Value(static_cast<std::int64_t>((writer * 7 + step) % kNodes)));
        params.insert_or_assign("v", types::Value(step));
        auto done = db.execute_with_params("MATCH (n:C {k: $k}) SET n.v = $v", &params);
        (done.ok() ? counts.done : counts.failed).fetch_add(1, std::memory_order_relaxed);
        ++step;
    }
}

void read_loop(const std::string& path, const std::atomic<bool>& stop, Counts& counts) {
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    while (!stop.load(std::memory_order_relaxed)) {
        auto rows = db.execute_with_params("MATCH (n:C) RETURN sum(n.v) AS total", nullptr);
        (rows.ok() ? counts.done : counts.failed).fetch_add(1, std::memory_order_relaxed);
    }
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int writers = argc > 2 ? std::atoi(argv[2]) : 4;
    const int readers = argc > 3 ? std::atoi(argv[3]) : 4;
    if (seconds <= 0 || writers < 0 || readers < 0) {
        std::fprintf(stderr, "usage: wal_load [seconds>0] [writers>=0] [readers>=0]\n");
        return 2;
    }

    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("wal_load_" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "load.db").string();
    const std::filesystem::path wal = path + "-wal";
    {
        db::Database db = take(db::Database::open_with_config(path, Config{}));
        for (int node = 0; node < kNodes; ++node) {
            types::PropertyMap params;
            params.insert_or_assign("k", types::Value(static_cast<std::int64_t>(node)));
            take(db.execute_with_params("CREATE (:C {k: $k, v: 0})", &params));
        }
    }

    std::atomic<bool> stop{false};
    Counts write_counts;
    Counts read_counts;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < writers; ++writer) {
        threads.emplace_back(write_loop, path, writer, std::cref(stop), std::ref(write_counts));
    }
    for (int reader = 0; reader < readers; ++reader) {
        threads.emplace_back(read_loop, path, std::cref(stop), std::ref(read_counts));
    }

    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    std::uint64_t max_wal = 0;
    std::uint64_t last_wal = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        last_wal = file_size_or_zero(wal);
        max_wal = std::max(max_wal, last_wal);
    }
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("seconds %.1f, writers %d, readers %d\n", elapsed, writers, readers);
    std::printf("max wal size: %.2f MiB (last sample %.2f MiB), database file %.1f KiB\n",
                static_cast<double>(max_wal) / (1024.0 * 1024.0), static_cast<double>(last_wal) / (1024.0 * 1024.0),
                static_cast<double>(file_size_or_zero(path)) / 1024.0);
    std::printf("reader throughput: %.0f reads/s (%llu failed)\n", static_cast<double>(read_counts.done) / elapsed,
                static_cast<unsigned long long>(read_counts.failed.load()));
    std::printf("writer throughput: %.0f commits/s (%llu failed)\n",
                static_cast<double>(write_counts.done) / elapsed,
                static_cast<unsigned long long>(write_counts.failed.load()));
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
