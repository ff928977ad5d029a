// Display and debug texts of values, nodes, edges and paths.
#include "types/text.h"

#include <unicode/uchar.h>

#include "temporal/text.h"
#include "types/utf8.h"

namespace quillmere::types {
namespace {

// Writes two texts of a value by appending to a string the caller owns: a display form with bare
// keys and unescaped strings, and a debug form that names each kind and escapes text.
// append_display and append_debug pass the value to a visitor, whose overload for the held payload
// writes it. Lists, maps and entity properties call the same entry point again for their inner
// values, so the recursion goes as deep as the value is nested. The functions that return a string
// run one of the appending functions on an empty string.
void append_labels(const std::vector<std::string>& labels, std::string& out) {
    for (const std::string& label : labels) {
        out.push_back(':');
        out += label;
    }
}

// A node inside a path: like the value text, but a label-less node opens its properties without a space.
void append_path_node(const Node& node, std::string& out) {
    out.push_back('(');
    append_labels(node.labels, out);
    if (!node.properties.empty()) {
        // With no labels and k = 1 this gives ({k: 1}), where DisplayVisitor gives ( {k: 1}) for
        // the same node outside a path.
        out += node.labels.empty() ? "{" : " {";
        fmt_properties(node.properties, out);
        out.push_back('}');
    }
    out.push_back(')');
}

// Writes nodes and edges alternately between angle brackets. For nodes A and B joined by an edge R
// stored from B to A, the text is <(:A)<-[:R]-(:B)>.
void append_path(const PathValue& path, std::string& out) {
    out.push_back('<');
    // An empty path prints as <>. The test also keeps nodes.size() - 1 below from wrapping round
    // at zero.
    if (!path.nodes.empty()) {
        append_path_node(path.nodes[0], out);
        // Each step needs edge i and node i + 1, so the shorter side sets the count, and an edge
        // or node without its partner is not printed.
        const std::size_t steps = std::min(path.edges.size(), path.nodes.size() - 1);
        for (std::size_t i = 0; i < steps; ++i) {
            const Edge& edge = path.edges[i];
            // The arrow follows the stored direction as seen from the left-hand node. A self-loop
            // matches its source and so points forwards.
            const bool forwards = path.nodes[i].id == edge.src;
            out += forwards ? "-[:" : "<-[:";
            out += edge.label;
            if (!edge.properties.empty()) {
                out += " {";
                fmt_properties(edge.properties, out);
                out.push_back('}');
            }
            out += forwards ? "]->" : "]-";
            append_path_node(path.nodes[i + 1], out);
        }
    }
    out.push_back('>');
}

struct DisplayVisitor {
    std::string& out;
    void operator()(const Value::NullValue&) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { fmt::format_to(std::back_inserter(out), "{}", i); }
    void operator()(double d) const { append_float(d, out); }
    void operator()(std::string_view s) const {
        out.push_back('"');
        out += s;
        out.push_back('"');
    }
    void operator()(const List& list) const {
        out.push_back('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out += ", ";
            append_display(list[i], out);
        }
        out.push_back(']');
    }
    void operator()(const Node& node) const {
        out.push_back('(');
        append_labels(node.labels, out);
        if (!node.properties.empty()) {
            out += " {";
            fmt_properties(node.properties, out);
            out.push_back('}');
        }
        out.push_back(')');
    }
    // The braces are written even for an empty map: an edge R without properties prints as [:R {}]
    // here, but as -[:R]-> inside a path.
    void operator()(const Edge& edge) const {
        out += "[:";
        out += edge.label;
        out += " {";
        fmt_properties(edge.properties, out);
        out += "}]";
    }
    void operator()(const PathValue& path) const { append_path(path, out); }
    void operator()(const PropertyMap& map) const {
        out.push_back('{');
        fmt_properties(map, out);
        out.push_back('}');
    }
    // Takes the payloads that have no overload of their own, which are the temporal records; for
    // the other types the plain overloads win over the template.
    template <class Temporal>
    void operator()(const Temporal& v) const {
        temporal::append_text(v, out);
    }
};

// Elements go back through append_debug, so each carries its own kind name, as in [I64(1), Null].
void append_debug_list(const List& list, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        append_debug(list[i], out);
    }
    out.push_back(']');
}

// Keys are quoted and escaped, unlike in the display form, so a key that holds a colon or a quote
// stays distinct from its value.
void append_debug_map(const PropertyMap& map, std::string& out) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ", ";
        first = false;
        append_debug_quote(key, out);
        out += ": ";
        append_debug(value, out);
    }
    out.push_back('}');
}

// Writes the struct text alone. debug_string of a Node returns it bare, while a Value that holds
// the node wraps it in the kind name: Node(Node { ... }).
void append_debug_node(const Node& node, std::string& out) {
    out += "Node { id: ";
    out += to_string(node.id);
    out += ", labels: [";
    for (std::size_t i = 0; i < node.labels.size(); ++i) {
        if (i) out += ", ";
        append_debug_quote(node.labels[i], out);
    }
    out += "], properties: ";
    append_debug_map(node.properties, out);
    out += " }";
}

// The sequence number is left out, so two edges that differ only in seq print alike although they
// compare unequal.
void append_debug_edge(const Edge& edge, std::string& out) {
    out += "Edge { src: ";
    out += to_string(edge.src);
    out += ", dst: ";
    out += to_string(edge.dst);
    out += ", label: ";
    append_debug_quote(edge.label, out);
    out += ", properties: ";
    append_debug_map(edge.properties, out);
    out += " }";
}

// The nodes and edges of a path are plain structs, not Values, so append_debug cannot write them;
// the caller passes the element writer as `each`.
template <class T, class F>
void append_debug_seq(const std::vector<T>& items, F each, std::string& out) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        each(items[i], out);
    }
    out.push_back(']');
}

void append_debug_path(const PathValue& path, std::string& out) {
    out += "PathValue { nodes: ";
    append_debug_seq(path.nodes, append_debug_node, out);
    out += ", edges: ";
    append_debug_seq(path.edges, append_debug_edge, out);
    out += " }";
}

struct DebugVisitor {
    std::string& out;
    // append_debug returns before visiting a null, so nothing is written here. The overload must
    // still exist, or the template below would take NullValue and look for a temporal text of it.
    void operator()(const Value::NullValue&) const {}
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::int64_t i) const { fmt::format_to(std::back_inserter(out), "{}", i); }
    void operator()(double d) const { out += debug_float(d); }
    void operator()(std::string_view s) const { append_debug_quote(s, out); }
    void operator()(const List& list) const { append_debug_list(list, out); }
    void operator()(const Node& node) const { append_debug_node(node, out); }
    void operator()(const Edge& edge) const { append_debug_edge(edge, out); }
    void operator()(const PathValue& path) const { append_debug_path(path, out); }
    void operator()(const PropertyMap& map) const { append_debug_map(map, out); }
    template <class Temporal>
    void operator()(const Temporal& v) const {
        temporal::append_debug(v, out);
    }
};

// Characters that the debug form writes as \u{hex}: grapheme extenders and everything that is not printable
// (control, format, surrogate, private-use, unassigned, and separators other than the plain space).
bool needs_unicode_escape(char32_t c) {
    // Beyond being a short cut, this lets the plain space through, which the switch below would
    // escape as a space separator. DEL (0x7F) is outside the range and is escaped as a control
    // character.
    if (c >= 0x20 && c < 0x7F) return false;
    const UChar32 cp = static_cast<UChar32>(c);
    // Extenders such as U+0301 are marks, which the switch does not list. Written raw, one would
    // attach itself to the character before it, even to the opening quote.
    if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

// The text `append` writes for `item`, as a string of its own.
template <auto append, class T>
std::string text_of(const T& item) {
    std::string out;
    append(item, out);
    return out;
}

}  // namespace

// Braces are left to the callers because they open them differently, with or without a space
// before.
void fmt_properties(const PropertyMap& properties, std::string& out) {
    bool first = true;
    for (const auto& [key, value] : properties) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        append_display(value, out);
    }
}

// The visitor holds a reference to `out`, so nested values append to the same string and need no
// temporaries.
void append_display(const Value& value, std::string& out) { value.visit(DisplayVisitor{out}); }

std::string to_string(const Value& value) { return text_of<append_display>(value); }

void append_debug(const Value& value, std::string& out) {
    out += name_of(value.kind());
    // A null is its bare name, Null, without parentheses.
    if (value.is_null()) return;
    out.push_back('(');
    // The visitor writes only what stands between the parentheses: the text a gives String("a"),
    // the list of 1 and null gives List([I64(1), Null]).
    value.visit(DebugVisitor{out});
    out.push_back(')');
}

std::string debug_string(const Value& value) { return text_of<append_debug>(value); }
std::string debug_string(const Node& node) { return text_of<append_debug_node>(node); }
std::string debug_string(const Edge& edge) { return text_of<append_debug_edge>(edge); }
std::string debug_string(const PathValue& path) { return text_of<append_debug_path>(path); }

void append_debug_quote(std::string_view text, std::string& out) {
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_scalar moves `pos` itself, by at least one byte even on invalid input, so the
        // loop ends. An invalid byte arrives as U+FFFD, which is printable and is written as that
        // character.
        const char32_t c = decode_scalar(text, pos);
        switch (c) {
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            default: break;
        }
        if (needs_unicode_escape(c)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            append_utf8(c, out);
        }
    }
    out.push_back('"');
}

std::string debug_quote(std::string_view text) { return text_of<append_debug_quote>(text); }

}  // namespace quillmere::types
