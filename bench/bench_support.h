// Set-up helpers shared by the benchmark drivers: a set-up step that fails ends the run at once, naming the
// error, since a benchmark of a half-built database measures nothing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/record/slot_record.h"
#include "types/result.h"

namespace quillmere::bench {

// The value of a set-up step that must succeed.
template <class T>
T take(Result<T> result) {
    if (!result.ok()) {
        std::fprintf(stderr, "bench setup failed: %s\n", result.error().message().c_str());
        std::abort();
    }
    return std::move(result).value();
}

// A set-up step without a value that must succeed.
inline void must(const Status& status) {
    if (!status.ok()) {
        std::fprintf(stderr, "bench setup failed: %s\n", status.error().message().c_str());
        std::abort();
    }
}

// Rows of one schema built by hand, each seen by name as the engine's rows are (SlotView), for benchmarks that
// hand the evaluator rows.
class SlotRows {
  public:
    explicit SlotRows(std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) schema_.add(name);
    }
    // Appends a record: one value per name, in the names' order.
    void add(cypher::record::Record record) { records_.push_back(std::move(record)); }
    std::size_t size() const { return records_.size(); }
    // Record `at` seen by name; valid while these rows live unchanged.
    cypher::record::SlotView view(std::size_t at) const { return {schema_, records_[at]}; }

  private:
    cypher::record::RecordSchema schema_;
    std::vector<cypher::record::Record> records_;
};

// The median of `values` (the mean of the middle two for an even count); `values` must not be empty.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
inline std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The text after `--name=` of each such argument, all taken out of `args` (the last one wins); nothing when
// there is none.
inline std::optional<std::string> take_arg(std::vector<char*>& args, std::string_view name) {
    std::optional<std::string> text;
    const std::string prefix = "--" + std::string(name) + "=";
    for (auto at = args.begin(); at != args.end();) {
        if (std::string_view(*at).starts_with(prefix)) {
            text = std::string(*at + prefix.size());
            at = args.erase(at);
        } else {
            ++at;
        }
    }
    return text;
}

// "100,400" as sizes, in the order written; anything else ends the run, naming `program`.
inline std::vector<std::size_t> parse_sizes(const std::string& text, std::string_view program) {
    std::vector<std::size_t> sizes;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        char* end = nullptr;
        const long long value = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || value < 1) {
            std::fprintf(stderr, "%.*s: --sizes wants whole numbers of at least 1, not '%s'\n",
                         static_cast<int>(program.size()), program.data(), text.c_str());
            std::exit(2);
        }
        sizes.push_back(static_cast<std::size_t>(value));
        from = comma + 1;
    }
    return sizes;
}

// A whole number of at least 2 from the argument `--name=N` (taken out of `args`), else from the environment
// variable `env` (null: none), else `fallback`. Anything else ends the run with a message naming `program`.
inline std::int64_t knob(std::vector<char*>& args, const char* program, std::string_view name, const char* env,
                         std::int64_t fallback) {
    std::optional<std::string> text;
    if (const char* value = env != nullptr ? std::getenv(env) : nullptr) text = value;
    if (std::optional<std::string> given = take_arg(args, name)) text = std::move(given);
    const std::string prefix = "--" + std::string(name) + "=";
    if (!text) return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (text->empty() || *end != '\0' || value < 2) {
        std::fprintf(stderr, "%s: %s wants a whole number of at least 2, not '%s'\n", program, prefix.c_str(),
                     text->c_str());
        std::exit(2);
    }
    return value;
}

}  // namespace quillmere::bench
