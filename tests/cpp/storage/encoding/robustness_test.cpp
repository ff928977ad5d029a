// Random values of all sixteen variants round-trip exactly; truncated, mutated and random bytes give a
// value or a Serialization error, never a crash or a read past the end (run under the sanitizers).
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/value_codec.h"
#include "storage/encoding/test_bytes.h"

namespace quillmere::storage::encoding {
namespace {

using testing::hex_of;
using types::PropertyMap;
using types::Value;
using Kind = Value::Kind;

// Feeds generated input to the value, node record and property map readers, and checks that
// accepted values and records can be written and read back and that refusals are plain
// serialization errors. A seeded generator builds the values, each container passing a smaller
// depth to its contents. The tests round-trip them, or cut, edit or replace the bytes before
// reading. Input under test sits in a heap copy of its exact size, so the address sanitizer
// notices a read past its end.
class RandomValues {
  public:
    explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

    // Gives 0 to n - 1, both included. n must be at least 1: with 0 the subtraction wraps and the
    // result can be any 64-bit number, far out of range as an index.
    std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    std::uint64_t bits() { return rng_(); }

    Value value(int depth) {
        // Needs the enumerators of Kind to run from 0 to 15; a kind added later is not drawn until
        // this 16 grows.
        auto kind = static_cast<Kind>(below(16));
        const bool nests = kind == Kind::List || kind == Kind::Map || kind == Kind::Node || kind == Kind::Edge ||
                           kind == Kind::Path;
        // Ends the recursion: a list at depth 1 draws its elements at depth 0, where a container
        // kind turns into an integer.
        if (depth <= 0 && nests) kind = Kind::I64;
        switch (kind) {
            case Kind::Null: return Value();
            case Kind::Bool: return Value(below(2) == 1);
            case Kind::I64: return Value(integer());
            case Kind::F64: return Value(real());
            case Kind::String: return Value(text());
            case Kind::List: {
                types::List list;
                for (std::uint64_t i = below(5); i > 0; --i) list.push_back(value(depth - 1));
                return Value(std::move(list));
            }
            case Kind::Node: return Value(node(depth - 1));
            case Kind::Edge: return Value(edge(depth - 1));
            case Kind::Path: {
                types::PathValue path;
                const std::uint64_t nodes = 1 + below(3);
                for (std::uint64_t i = 0; i < nodes; ++i) path.nodes.push_back(node(depth - 1));
                // Starts at 1, so three nodes get two edges and a single node gets none.
                for (std::uint64_t i = 1; i < nodes; ++i) path.edges.push_back(edge(depth - 1));
                return Value(std::move(path));
            }
            case Kind::Map: return Value(properties(depth - 1));
            case Kind::Date: return Value(date());
            case Kind::LocalTime: return Value(local_time());
            case Kind::Time: return Value(temporal::CypherTime{local_time(), offset()});
            case Kind::LocalDateTime: return Value(temporal::CypherLocalDateTime{date(), local_time()});
            case Kind::DateTime: {
                std::optional<std::string> tz;
                // Half of the values have no zone name, and a quarter have free text as one. The
                // offset is drawn apart from the name, so the two need not agree.
                if (below(2) == 1) tz = below(2) == 1 ? "Europe/Berlin" : text();
                return Value(temporal::CypherDateTime{{date(), local_time()}, offset(), tz});
            }
            case Kind::Duration:
                return Value(temporal::CypherDuration{integer(), integer(), integer(), integer()});
        }
        return Value();
    }

    PropertyMap properties(int depth) {
        PropertyMap map;
        // A key drawn twice, such as the empty text, keeps only its last value, so the map may
        // hold fewer entries than were drawn.
        for (std::uint64_t i = below(4); i > 0; --i) map.insert_or_assign(text(), value(depth));
        return map;
    }

    types::Node node(int depth) {
        types::Node n{types::NodeId(below(2) == 1 ? bits() : below(300)), {}, properties(depth)};
        for (std::uint64_t i = below(3); i > 0; --i) n.labels.push_back(text());
        return n;
    }

    types::Edge edge(int depth) {
        return types::Edge{types::NodeId(below(300)), types::NodeId(bits()), text(), properties(depth)};
    }

  private:
    std::int64_t integer() {
        // Mostly pairs on both sides of a limit where an integer needs a wider form, such as 127
        // and 128 or -32 and -33, so a limit off by one shows up.
        static constexpr std::int64_t kEdges[] = {0,      1,          127,         128,         255,
                                                  256,    65535,      65536,       4294967295,  4294967296,
                                                  -1,     -32,        -33,         -128,        -129,
                                                  -32768, -32769,     -2147483648, -2147483649, INT64_MIN,
                                                  INT64_MAX};
        if (below(2) == 1) return kEdges[below(std::size(kEdges))];
        // The random shift spreads the sizes: a shift of 56 leaves 0 to 255, while unshifted bits
        // would nearly always need all eight bytes.
        return static_cast<std::int64_t>(bits() >> below(64));
    }

    double real() {
        // Given as bits, so that NaNs with a payload can be listed. The round-trip test compares
        // with ==, so it needs Value to treat NaNs with the same bits as equal.
        static constexpr std::uint64_t kEdges[] = {0x0000000000000000, 0x8000000000000000, 0x7FF0000000000000,
                                                   0xFFF0000000000000, 0x7FF8000000000001, 0xFFF80000DEADBEEF,
                                                   0x3FF8000000000000, 0x0000000000000001};
        if (below(2) == 1) return std::bit_cast<double>(kEdges[below(std::size(kEdges))]);
        return std::bit_cast<double>(bits());
    }

    // Texts of one- to four-byte characters, now and then long enough for a str 16 header.
    std::string text() {
        static constexpr std::string_view kPieces[] = {"a", "Z", "_", "0", "\"", "\\", "\n", "\xC3\xA9",
                                                       "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " "};
        std::string s;
        // One text in eight has 200 to 399 pieces; the others have 0 to 11, so they may be empty
        // and take at most 44 bytes.
        const std::uint64_t n = below(8) == 0 ? 200 + below(200) : below(12);
        for (std::uint64_t i = 0; i < n; ++i) s += kPieces[below(std::size(kPieces))];
        return s;
    }

    temporal::CypherDate date() {
        static constexpr std::uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const auto year = static_cast<std::int32_t>(below(524286)) - 262143;
        const auto month = static_cast<std::uint8_t>(1 + below(12));
        // The remainder of a negative multiple is 0 too, so the rule also works before year 0:
        // -400 is a leap year and -100 is not.
        const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
        const std::uint8_t days = month == 2 && leap ? 29 : kDays[month - 1];
        return temporal::CypherDate{year, month, static_cast<std::uint8_t>(1 + below(days))};
    }

    temporal::CypherLocalTime local_time() {
        const auto second = static_cast<std::uint32_t>(below(86400));
        auto nanos = static_cast<std::uint32_t>(below(1000000000));
        // Second 86399 with 1500000000 nanoseconds is half way through a leap second at the end of
        // the day. The largest sum, 1999999999, still fits 32 bits.
        if (second % 60 == 59 && below(2) == 1) nanos += 1000000000;  // a leap second
        return temporal::CypherLocalTime{second, nanos};
    }

    std::int32_t offset() { return static_cast<std::int32_t>(below(2 * 86399 + 1)) - 86399; }

    // Shared by all draws, so adding or removing one changes what is generated after it for the
    // same seed.
    std::mt19937_64 rng_;
};

// An exact-size heap copy, so that the address sanitizer sees any read past the last byte.
struct ExactBytes {
    explicit ExactBytes(const Bytes& bytes) : size(bytes.size()), data(std::make_unique<std::uint8_t[]>(size)) {
        // An empty vector may return a null data(), which memcpy must not be given even for zero
        // bytes.
        if (size > 0) std::memcpy(data.get(), bytes.data(), size);
    }
    // Points into this object's block. A temporary ExactBytes lasts until the end of the full
    // expression, which is enough for a decode call in the same statement.
    std::span<const std::uint8_t> span() const { return {data.get(), size}; }
    // Must stay declared before data: members are initialised in declaration order, and the block
    // is allocated from this size.
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> data;
};

// A failed ASSERT leaves only this function, not the test, so tests that loop ask for a fatal
// failure themselves.
void expect_clean_error(const types::GraphError& err) {
    ASSERT_EQ(err.kind(), types::ErrorKind::Serialization);
    const auto* payload = err.get_if<types::errors::Serialization>();
    ASSERT_NE(payload, nullptr);
    EXPECT_TRUE(payload->context.empty());
    EXPECT_FALSE(payload->message.empty());
    EXPECT_FALSE(err.hint().has_value());
}

// Whatever the three top-level readers make of `bytes`: an error of the right kind, or something that
// writes and reads back unchanged.
void read_anything(const Bytes& bytes) {
    const ExactBytes exact(bytes);
    if (Result<Value> v = decode_value(exact.span()); v.ok()) {
        Bytes again;
        // What the reader accepts, the writer must accept too. Values are compared, not bytes, so
        // the input need not be the form the writer would choose.
        ASSERT_TRUE(encode_value(v.value(), again).ok());
        Result<Value> back = decode_value(again);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(back.value() == v.value()) << hex_of(bytes);
    } else {
        expect_clean_error(v.error());
    }
    if (Result<types::NodeRecord> r = decode_node_record(exact.span()); r.ok()) {
        Bytes again;
        ASSERT_TRUE(encode_node_record(r.value(), again).ok());
        Result<types::NodeRecord> back = decode_node_record(again);
        ASSERT_TRUE(back.ok()) << back.error().message();
        EXPECT_TRUE(back.value() == r.value()) << hex_of(bytes);
    } else {
        expect_clean_error(r.error());
    }
    if (Result<PropertyMap> p = decode_property_map(exact.span()); !p.ok()) expect_clean_error(p.error());
}

bool is_end_of_input(const std::string& message) {
    // Compares the whole text, so the wording is pinned down as well. The empty parentheses are
    // the empty context.
    return message == "serialization error (): IO error while reading marker: failed to fill whole buffer" ||
           message == "serialization error (): IO error while reading data: failed to fill whole buffer" ||
           message == "serialization error (): IO error while reading data: unexpected end of file";
}

TEST(Robustness, RandomValuesRoundTripExactly) {
    RandomValues gen(20240315);
    std::array<int, 16> seen{};
    for (int i = 0; i < 2000; ++i) {
        const Value value = gen.value(4);
        ++seen[value.variant_index()];
        Bytes bytes;
        ASSERT_TRUE(encode_value(value, bytes).ok());
        const ExactBytes exact(bytes);
        Result<Value> back = decode_value(exact.span());
        ASSERT_TRUE(back.ok()) << back.error().message() << "\n" << hex_of(bytes);
        ASSERT_TRUE(back.value() == value) << hex_of(bytes);
        Bytes again;
        ASSERT_TRUE(encode_value(back.value(), again).ok());
        ASSERT_EQ(again, bytes);  // equal values hold equal bytes
    }
    // 2000 draws over 16 kinds give about 125 of each, so a count of 20 or less points to a
    // generator that no longer covers the kind.
    for (std::size_t kind = 0; kind < seen.size(); ++kind) EXPECT_GT(seen[kind], 20) << "variant " << kind;

    for (int i = 0; i < 300; ++i) {
        const types::NodeRecord record{gen.node(3).labels, gen.properties(3)};
        Bytes bytes;
        ASSERT_TRUE(encode_node_record(record, bytes).ok());
        // The copy is freed at the end of this statement, so comparing a record that still pointed
        // into it would trip the address sanitizer.
        Result<types::NodeRecord> back = decode_node_record(ExactBytes(bytes).span());
        ASSERT_TRUE(back.ok()) << back.error().message();
        ASSERT_TRUE(back.value() == record);
    }
}

// Every proper prefix of an encoding ends early, and says so; nothing is read past it.
TEST(Robustness, TruncatedEncodingsReportTheEndOfInput) {
    RandomValues gen(7);
    for (int i = 0; i < 150; ++i) {
        const types::NodeRecord record{gen.node(3).labels, gen.properties(3)};
        Bytes bytes;
        ASSERT_TRUE(encode_node_record(record, bytes).ok());
        // Starts with the empty input and stops one byte short of the whole encoding, which would
        // decode.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            Result<types::NodeRecord> got = decode_node_record(ExactBytes(prefix).span());
            ASSERT_FALSE(got.ok()) << "cut at " << cut << " of " << hex_of(bytes);
            ASSERT_TRUE(is_end_of_input(got.error().message())) << got.error().message();
        }
    }
}

TEST(Robustness, MutatedEncodingsGiveAValueOrASerializationError) {
    static constexpr std::uint8_t kMarkers[] = {0xC0, 0xC1, 0xC4, 0xC7, 0xCA, 0xCB, 0xCF, 0xD3, 0xD4, 0xD8, 0xD9,
                                                0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0,
                                                0xBF, 0xFF, 0x00, 0x10, 0x7F};
    RandomValues gen(99);
    for (int i = 0; i < 400; ++i) {
        Bytes bytes;
        if (i % 2 == 0) {
            ASSERT_TRUE(encode_value(gen.value(4), bytes).ok());
        } else {
            ASSERT_TRUE(encode_node_record(types::NodeRecord{gen.node(2).labels, gen.properties(3)}, bytes).ok());
        }
        for (int round = 0; round < 40; ++round) {
            // Each round starts from the intact bytes, so an input is at most three edits away
            // from a valid encoding.
            Bytes mutated = bytes;
            // Erasing can empty the buffer, and below() must not be called with 0.
            for (std::uint64_t edits = 1 + gen.below(3); edits > 0 && !mutated.empty(); --edits) {
                const std::size_t at = gen.below(mutated.size());
                switch (gen.below(5)) {
                    case 0: mutated[at] ^= static_cast<std::uint8_t>(1U << gen.below(8)); break;
                    case 1: mutated[at] = kMarkers[gen.below(std::size(kMarkers))]; break;
                    case 2: mutated[at] = static_cast<std::uint8_t>(gen.bits()); break;
                    case 3: mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at)); break;
                    default:
                        mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at),
                                       kMarkers[gen.below(std::size(kMarkers))]);
                        break;
                }
            }
            SCOPED_TRACE(hex_of(mutated));
            read_anything(mutated);
            // Without this check the loop would carry on after a failed ASSERT inside
            // read_anything.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(Robustness, RandomBytesGiveAValueOrASerializationError) {
    RandomValues gen(1234);
    for (int i = 0; i < 20000; ++i) {
        Bytes bytes(gen.below(48));
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(gen.bits());
        SCOPED_TRACE(hex_of(bytes));
        read_anything(bytes);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Deep nesting in random bytes stops at the budget, not at the end of the stack.
TEST(Robustness, DeepGarbageIsRefusedByTheBudget) {
    struct Case {
        std::string name;
        Bytes bytes;
    };
    // Long runs of bytes that keep opening containers: a reader that recursed into each without a
    // limit could exhaust the stack.
    const Case cases[] = {
        {"arrays", Bytes(100000, 0x91)},
        {"maps", Bytes(100000, 0x81)},
        {"lists", [] {
             Bytes b;
             for (int i = 0; i < 5000; ++i) b.insert(b.end(), {0x81, 0x05, 0x91});
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes exact(c.bytes);
        Result<types::NodeRecord> r = decode_node_record(exact.span());
        ASSERT_FALSE(r.ok());
        expect_clean_error(r.error());
        Result<Value> v = decode_value(exact.span());
        ASSERT_FALSE(v.ok());
        expect_clean_error(v.error());
    }
}

}  // namespace
}  // namespace quillmere::storage::encoding
