// The logging facade's one process-wide sink slot, event and span dispatch to it, and the capturing sink
// that tests install.
#include "log/log.h"

#include <atomic>
#include <mutex>

namespace quillmere::log {
namespace {

// The installed sink. Readers take a copy of the shared pointer under the mutex; the fast path checks the
// flag first so that a process without a sink never takes the lock.
std::mutex g_sink_mutex;
std::shared_ptr<Sink> g_sink;
std::atomic<bool> g_has_sink{false};
std::atomic<std::uint64_t> g_next_span_id{1};

std::shared_ptr<Sink> current_sink() {
    if (!g_has_sink.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    return g_sink;
}

}  // namespace

std::string_view name_of(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard<std::mutex> lock(g_sink_mutex);
    std::shared_ptr<Sink> previous = std::move(g_sink);
    g_sink = std::move(sink);
    g_has_sink.store(g_sink != nullptr, std::memory_order_release);
    return previous;
}

bool enabled(Level level, std::string_view target) {
    std::shared_ptr<Sink> sink = current_sink();
    return sink && sink->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
    std::shared_ptr<Sink> sink = current_sink();
    if (!sink || !sink->enabled(level, target)) return;
    sink->on_event(Event{level, std::string(target), std::string(message), std::move(fields)});
}

SpanGuard::SpanGuard(Level level, std::string_view target, std::string_view name, std::vector<Field> fields) {
    std::shared_ptr<Sink> sink = current_sink();
    if (!sink || !sink->enabled(level, target)) return;
    id_ = g_next_span_id.fetch_add(1, std::memory_order_relaxed);
    sink->on_span_enter(id_, Event{level, std::string(target), std::string(name), std::move(fields)});
    sink_ = std::move(sink);
}

SpanGuard::~SpanGuard() {
    if (sink_) sink_->on_span_exit(id_);
}

void CapturingSink::on_event(const Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
}

void CapturingSink::on_span_enter(std::uint64_t id, const Event& span) {
    std::lock_guard<std::mutex> lock(mutex_);
    spans_.push_back(SpanRecord{id, span, false});
}

void CapturingSink::on_span_exit(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (SpanRecord& record : spans_) {
        if (record.id == id) record.exited = true;
    }
}

std::vector<Event> CapturingSink::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<CapturingSink::SpanRecord> CapturingSink::spans() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return spans_;
}

}  // namespace quillmere::log
