// A load on one database file from many processes at once: writer processes commit small write transactions and
// reader processes run steady short reads back to back, each with its own `db::Database` on the file, for a set
// time. The size of the write-ahead log beside the file is sampled every 50 ms; the run prints its largest size,
// the readers' and writers' throughput and the longest single read and write.
//   wal_load [seconds=60] [writers=4] [readers=4]
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
using bench::take;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 16;  // the small fixed graph the writers keep updating

// What one process did, sent to the parent through a pipe when it ends.
struct Counts {
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t over_100ms = 0;
    std::uint64_t over_1s = 0;
    double longest_ms = 0;
};

template <class Operation>
void timed(Counts& counts, Operation operation) {
    const Clock::time_point start = Clock::now();
    const bool ok = operation();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ++(ok ? counts.done : counts.failed);
    if (ms > 100) ++counts.over_100ms;
    if (ms > 1000) ++counts.over_1s;
    counts.longest_ms = std::max(counts.longest_ms, ms);
}

Counts write_loop(const std::string& path, int writer, Clock::time_point end) {
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    Counts counts;
    for (std::int64_t step = 0; Clock::now() < end; ++step) {
        types::PropertyMap params;
        params.insert_or_assign("k", types::Value(static_cast<std::int64_t>((writer * 7 + step) % kNodes)));
        params.insert_or_assign("v", types::Value(step));
        timed(counts, [&] { return db.execute_with_params("MATCH (n:C {k: $k}) SET n.v = $v", &params).ok(); });
    }
    return counts;
}

Counts read_loop(const std::string& path, Clock::time_point end) {
    db::Database db = take(db::Database::open_with_config(path, Config{}));
    Counts counts;
    while (Clock::now() < end) {
        timed(counts, [&] { return db.execute_with_params("MATCH (n:C) RETURN sum(n.v) AS total", nullptr).ok(); });
    }
    return counts;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

struct Child {
    pid_t pid;
    int read_end;
};

// Forks a process that runs `loop` and writes its counts to a pipe the parent reads.
template <class Loop>
Child spawn(Loop loop) {
    int ends[2];
    if (::pipe(ends) != 0) std::exit(3);
    const pid_t pid = ::fork();
    if (pid < 0) std::exit(3);
    if (pid == 0) {
        ::close(ends[0]);
        const Counts counts = loop();
        const bool sent = ::write(ends[1], &counts, sizeof counts) == static_cast<ssize_t>(sizeof counts);
        ::_exit(sent ? 0 : 4);
    }
    ::close(ends[1]);
    return Child{pid, ends[0]};
}

Counts collect(const std::vector<Child>& children) {
    Counts total;
    for (const Child& child : children) {
        Counts counts;
        if (::read(child.read_end, &counts, sizeof counts) != static_cast<ssize_t>(sizeof counts)) {
            std::fprintf(stderr, "a load process ended without its counts\n");
        }
        ::close(child.read_end);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        total.done += counts.done;
        total.failed += counts.failed;
        total.over_100ms += counts.over_100ms;
        total.over_1s += counts.over_1s;
        total.longest_ms = std::max(total.longest_ms, counts.longest_ms);
    }
    return total;
}

void print(const char* what, const char* unit, const Counts& counts, double elapsed) {
    std::printf("%s: %.0f %s/s (%llu failed); longest %.1f ms, %llu over 100 ms, %llu over 1 s\n", what,
                static_cast<double>(counts.done) / elapsed, unit, static_cast<unsigned long long>(counts.failed),
                counts.longest_ms, static_cast<unsigned long long>(counts.over_100ms),
                static_cast<unsigned long long>(counts.over_1s));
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

    // No handle is open in the parent when it forks: each process opens its own.
    std::fflush(nullptr);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    std::vector<Child> writer_children;
    std::vector<Child> reader_children;
    for (int writer = 0; writer < writers; ++writer) {
        writer_children.push_back(spawn([&] { return write_loop(path, writer, end); }));
    }
    for (int reader = 0; reader < readers; ++reader) {
        reader_children.push_back(spawn([&] { return read_loop(path, end); }));
    }

    std::uint64_t max_wal = 0;
    std::uint64_t last_wal = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        last_wal = file_size_or_zero(wal);
        max_wal = std::max(max_wal, last_wal);
    }
    const Counts write_counts = collect(writer_children);
    const Counts read_counts = collect(reader_children);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("seconds %.1f, writer processes %d, reader processes %d\n", elapsed, writers, readers);
    std::printf("max wal size: %.2f MiB (last sample %.2f MiB), database file %.1f KiB\n",
                static_cast<double>(max_wal) / (1024.0 * 1024.0), static_cast<double>(last_wal) / (1024.0 * 1024.0),
                static_cast<double>(file_size_or_zero(path)) / 1024.0);
    print("readers", "reads", read_counts, elapsed);
    print("writers", "commits", write_counts, elapsed);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
