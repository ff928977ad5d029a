// Property maps, structural equality and hashing of values and entities.
#include "types/value.h"

#include <array>
#include <bit>
#include <cstring>

namespace quillmere::types {

// Compares and hashes property maps, graph entities and values, and decides how a value holds its
// text. Equality and hashing walk the same fields and must change together, since equal values
// have to feed a Hasher the same words. Value::hash feeds the kind, then HashVisitor feeds the
// payload and calls Value::hash again for nested values; Hasher::finish turns the gathered state
// into the result. Equality in turn relies on text_repr and borrowed_text choosing the same
// alternative for texts of equal length.
PropertyMap::PropertyMap(std::initializer_list<Entry> entries) : FlatMap(std::vector<Entry>(entries)) {}

// Keys are unique and sorted, so comparing the entries pairwise is enough, whatever order they
// were inserted in.
bool operator==(const PropertyMap& a, const PropertyMap& b) { return a.entries() == b.entries(); }

// Labels compare in the order held: A, B is not equal to B, A. hash_node feeds them in that order
// too.
bool operator==(const Node& a, const Node& b) {
    return a.id == b.id && a.labels == b.labels && a.properties == b.properties;
}

bool operator==(const Edge& a, const Edge& b) {
    // The numbers and ids come first, so a mismatch there saves comparing the label and walking
    // the properties.
    return a.seq == b.seq && a.src == b.src && a.dst == b.dst && a.label == b.label && a.properties == b.properties;
}

bool operator==(const PathValue& a, const PathValue& b) { return a.nodes == b.nodes && a.edges == b.edges; }

bool operator==(const NodeRecord& a, const NodeRecord& b) {
    return a.labels == b.labels && a.properties == b.properties;
}

// A path of one node and no edges, which keeps edges one fewer than nodes.
PathValue PathValue::single(Node node) {
    PathValue path;
    path.nodes.push_back(std::move(node));
    return path;
}

Value::Repr Value::text_repr(std::string text) {
    // Counts bytes, not characters: 63 stay inline, 64 are shared. borrowed_text must use the same
    // limit, because operator== treats different alternatives as unequal.
    if (text.size() < kSharedTextFrom) return Repr(std::in_place_type<std::string>, std::move(text));
    // The text goes to the heap as it is, its buffer moved, not copied.
    return Repr(std::in_place_index<kLongTextIndex>, LongText(std::make_shared<SharedText>(std::move(text))));
}

Value Value::borrowed_text(std::string_view bytes, std::shared_ptr<const void> keeper) {
    // The short text is copied, so `keeper` is simply released on return and the value does not
    // depend on the source bytes.
    if (bytes.size() < kSharedTextFrom) return Value(bytes);
    Value value;
    value.repr_.emplace<kLongTextIndex>(std::make_shared<SharedText>(bytes, std::move(keeper)));
    return value;
}

// Goes from cheap to costly: the alternative, then the payload address, then the contents. The
// integer 1 and the float 1.0 already differ at the first step.
bool operator==(const Value& a, const Value& b) {
    // Text is held inline or shared by its length alone, so equal values are always in the same alternative.
    if (a.repr_.index() != b.repr_.index()) return false;
    // Copies of one value share its payload: no need to walk it.
    if (const void* payload = a.payload_id(); payload != nullptr && payload == b.payload_id()) return true;
    return std::visit(
        [&b](const auto& x) -> bool {
            using T = std::decay_t<decltype(x)>;
            // Never null: the indexes are equal and each type occurs once in Repr, so T names the
            // alternative that b holds.
            const T& y = *std::get_if<T>(&b.repr_);
            if constexpr (std::is_same_v<T, double>) {
                // By bits, 0.0 and -0.0 differ and a NaN equals itself. HashVisitor feeds the same
                // bits, and the shared-payload short cut above agrees with a full walk even for a
                // list holding a NaN.
                return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
            } else if constexpr (Value::IsBox<T>::value) {
                // Compares the payloads, not their addresses; for a list this comes back to this
                // operator for each element.
                return *x == *y;
            } else {
                return x == y;
            }
        },
        a.repr_);
}

// The names stand in the order of Kind and are picked by position without a range check, so a new
// kind needs its name at the same place and a larger array size.
std::string_view name_of(Value::Kind kind) {
    static constexpr std::array<std::string_view, 16> kNames = {
        "Null", "Bool", "I64",  "F64",  "String",    "List",      "Node",     "Edge",
        "Path", "Map",  "Date", "LocalTime", "Time", "LocalDateTime", "DateTime", "Duration",
    };
    return kNames[static_cast<std::size_t>(kind)];
}

// Mixes whole 8-byte words, then the rest as one padded word: 11 bytes make one full word and a
// tail of 3. memcpy allows data at any alignment. Empty input mixes nothing.
void Hasher::write_bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        mix(word);
        p += 8;
        size -= 8;
    }
    if (size > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, size);
        // The tail has at most 7 bytes, so on a little-endian machine the top byte is free for its
        // length. That keeps "a" apart from "a" followed by a zero byte, which pad to the same
        // word.
        mix(word ^ (static_cast<std::uint64_t>(size) << 56));
    }
}

std::uint64_t Hasher::finish() const {
    // Works on a copy, so the hasher itself is unchanged. Each step can be undone (the multipliers
    // are odd), so different states never give the same result, while the shifts carry high bits
    // into the low ones.
    std::uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

void hash_properties(const PropertyMap& properties, Hasher& hasher) {
    // The count marks where the entries end, so what is fed after the map cannot pass for another
    // entry.
    hasher.write_u64(properties.size());
    for (const auto& [key, value] : properties) {
        hasher.write_str(key);
        value.hash(hasher);
    }
}

void hash_node(const Node& node, Hasher& hasher) {
    hasher.write_u64(node.id.value);
    hasher.write_u64(node.labels.size());
    for (const std::string& label : node.labels) hasher.write_str(label);
    hash_properties(node.properties, hasher);
}

void hash_edge(const Edge& edge, Hasher& hasher) {
    hasher.write_u64(edge.src.value);
    hasher.write_u64(edge.dst.value);
    hasher.write_str(edge.label);
    // The flag keeps an edge without a number apart from one numbered 0, as equality does.
    hasher.write_u8(edge.seq ? 1 : 0);
    if (edge.seq) hasher.write_i64(*edge.seq);
    hash_properties(edge.properties, hasher);
}

namespace {

void hash_local_time(const temporal::CypherLocalTime& t, Hasher& hasher) {
    hasher.write_u32(t.second_of_day);
    hasher.write_u32(t.nanos);
}

struct HashVisitor {
    Hasher& h;
    // The kind that Value::hash has already fed says it all.
    void operator()(const Value::NullValue&) const {}
    void operator()(bool b) const { h.write_u8(b ? 1 : 0); }
    void operator()(std::int64_t i) const { h.write_i64(i); }
    void operator()(double d) const { h.write_u64(std::bit_cast<std::uint64_t>(d)); }
    // Inline and shared texts both arrive here as a view, so the way a text is held does not
    // affect its hash.
    void operator()(std::string_view s) const { h.write_str(s); }
    void operator()(const List& list) const {
        h.write_u64(list.size());
        for (const Value& v : list) v.hash(h);
    }
    void operator()(const Node& n) const { hash_node(n, h); }
    void operator()(const Edge& e) const { hash_edge(e, h); }
    // The elements can only be nodes and then edges, so they are fed without a kind; the two
    // counts mark where each run ends.
    void operator()(const PathValue& p) const {
        h.write_u64(p.nodes.size());
        for (const Node& n : p.nodes) hash_node(n, h);
        h.write_u64(p.edges.size());
        for (const Edge& e : p.edges) hash_edge(e, h);
    }
    void operator()(const PropertyMap& m) const {
        for (const auto& [key, value] : m) {
            h.write_str(key);
            value.hash(h);
        }
    }
    void operator()(const temporal::CypherDate& d) const { h.write_u32(temporal::date_word(d)); }
    void operator()(const temporal::CypherLocalTime& t) const { hash_local_time(t, h); }
    void operator()(const temporal::CypherTime& t) const {
        hash_local_time(t.time, h);
        h.write_i32(t.offset_seconds);
    }
    void operator()(const temporal::CypherLocalDateTime& t) const {
        h.write_u32(temporal::date_word(t.date));
        hash_local_time(t.time, h);
    }
    void operator()(const temporal::CypherDateTime& t) const { hash_date_time(t, h); }
    // The four parts are fed as held, without conversion: 1 day and 86400 seconds feed different
    // words.
    void operator()(const temporal::CypherDuration& d) const {
        h.write_i64(d.months);
        h.write_i64(d.days);
        h.write_i64(d.seconds);
        h.write_i64(d.nanos);
    }
};

}  // namespace

void hash_date_time(const temporal::CypherDateTime& dt, Hasher& hasher) {
    hasher.write_u32(temporal::date_word(dt.local.date));
    hash_local_time(dt.local.time, hasher);
    hasher.write_i32(dt.offset_seconds);
    // As with an edge's seq, a flag goes before the optional part, so a missing zone name differs
    // from a present one.
    hasher.write_u64(dt.tz_name ? 1 : 0);
    if (dt.tz_name) hasher.write_str(*dt.tz_name);
}

void Value::hash(Hasher& hasher) const {
    // Uses the position in Kind, not in Repr: a long text is alternative 16 but feeds 4, the same
    // as a short one.
    hasher.write_u64(variant_index());
    visit(HashVisitor{hasher});
}

}  // namespace quillmere::types

// Values are moved and copied on every hot path: keep the variant at five words.
static_assert(sizeof(quillmere::types::Value) <= 40);
