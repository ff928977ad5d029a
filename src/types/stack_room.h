// Deep walks on a bounded stack. A walk that recurses once per level of a plan or an operator tree (planning,
// schema inference, building and pulling the operators, dropping them) calls with_stack_room at each level: where
// the thread's stack has less than kStackLowWater left, the rest of the walk runs on a fresh stack segment of the
// same thread (so the host's thread rules, locks and thread-locals all hold), and the depth a statement may reach
// is bounded by the plan height cap and memory, not by the size of the caller's stack.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>

namespace quillmere::types {

// Below this much stack left, a level continues on a fresh segment. It covers the deepest work a level may start
// without asking again (SQLite, the regex engine, the evaluator on a deep expression) with room to spare; frames
// are some times larger under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kStackLowWater = std::size_t{2} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::size_t kStackLowWater = std::size_t{2} << 20;
#else
inline constexpr std::size_t kStackLowWater = std::size_t{1} << 20;
#endif
#else
inline constexpr std::size_t kStackLowWater = std::size_t{1} << 20;
#endif
// The size of each fresh segment (address space reserved; pages are used as the walk touches them).
inline constexpr std::size_t kStackSegment = std::size_t{16} << 20;

// Bytes of stack left below the caller's frame on the stack (or segment) the calling thread runs on.
std::size_t stack_room();

// Runs `body(arg)` to its end on a fresh segment of kStackSegment bytes on this thread and returns there; an
// exception `body` throws is thrown again here. Throws std::bad_alloc when no segment can be mapped.
void run_on_fresh_stack(void (*body)(void*), void* arg);

// `fn()`, run in place when this stack has kStackLowWater or more left, else on a fresh segment. Returns what fn
// returns (a value, moved out); exceptions pass through.
template <class Fn>
std::invoke_result_t<Fn&> with_stack_room(Fn&& fn) {
    using Out = std::invoke_result_t<Fn&>;
    static_assert(!std::is_reference_v<Out>, "with_stack_room returns values");
    if (stack_room() >= kStackLowWater) return fn();
    if constexpr (std::is_void_v<Out>) {
        run_on_fresh_stack([](void* at) { (*static_cast<std::remove_reference_t<Fn>*>(at))(); }, &fn);
    } else {
        struct Call {
            std::remove_reference_t<Fn>* fn;
            std::optional<Out> out;
        } call{&fn, std::nullopt};
        run_on_fresh_stack(
            [](void* at) {
                auto* held = static_cast<Call*>(at);
                held->out.emplace((*held->fn)());
            },
            &call);
        return Out(std::move(*call.out));
    }
}

}  // namespace quillmere::types
