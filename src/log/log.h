// A small structured logging facade: leveled events and spans, each with a target and named fields.
// No sink is installed by default, so events cost one atomic load and go nowhere. A host or a test may install
// one sink for the process; the sink must be thread-safe, as events come from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

std::string_view name_of(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Field {
    std::string name;
    std::string value;

    friend bool operator==(const Field&, const Field&) = default;
};

struct Event {
    Level level = Level::Info;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // True when events of this level and target are wanted; checked before an event's fields are built.
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void on_event(const Event& event) = 0;
    // A span opens and closes around a piece of work; `id` pairs the two calls.
    virtual void on_span_enter(std::uint64_t id, const Event& span) = 0;
    virtual void on_span_exit(std::uint64_t id) = 0;
};

// Installs `sink` for the whole process (nullptr removes it) and returns the previous one.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// True when a sink is installed and wants this level and target.
bool enabled(Level level, std::string_view target);

// Emits one event; a no-op without a sink.
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    emit(Level::Warn, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
    emit(Level::Debug, target, message, std::move(fields));
}

// A span guard: enters on construction, exits on destruction. Copying would exit twice, so it cannot be copied.
class SpanGuard {
  public:
    SpanGuard(Level level, std::string_view target, std::string_view name, std::vector<Field> fields = {});
    ~SpanGuard();
    SpanGuard(const SpanGuard&) = delete;
    SpanGuard& operator=(const SpanGuard&) = delete;

  private:
    std::shared_ptr<Sink> sink_;  // keeps the sink that saw the enter alive until the exit
    std::uint64_t id_ = 0;
};

// A sink that records everything, for tests.
class CapturingSink : public Sink {
  public:
    struct SpanRecord {
        std::uint64_t id;
        Event span;
        bool exited = false;
    };

    bool enabled(Level, std::string_view) const override { return true; }
    void on_event(const Event& event) override;
    void on_span_enter(std::uint64_t id, const Event& span) override;
    void on_span_exit(std::uint64_t id) override;

    std::vector<Event> events() const;
    std::vector<SpanRecord> spans() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<SpanRecord> spans_;
};

// Installs a sink for the lifetime of the guard and restores the previous one after.
class ScopedSink {
  public:
    explicit ScopedSink(std::shared_ptr<Sink> sink) : previous_(set_sink(std::move(sink))) {}
    ~ScopedSink() { set_sink(std::move(previous_)); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

  private:
    std::shared_ptr<Sink> previous_;
};

}  // namespace quillmere::log
