/*
 * Builds the texts of the binding's exceptions, as fixed strings or with fmt from the caller's
 * values. Nothing is raised here: the caller hands the text to a function such as
 * raise_internal_fault, which copies it into a Python str. Each result is a std::string of its
 * own, so the views passed in need to live only for the call, and a view of a result only as long
 * as that result.
 */
#include "messages.h"

#include <fmt/format.h>

namespace quillmere::binding::messages {

std::string database_closed() { return "database is closed"; }
std::string already_borrowed() { return "Already borrowed"; }
std::string already_mutably_borrowed() { return "Already mutably borrowed"; }

// The `#` in `{:#x}` adds the 0x prefix, so a thread id of 255 reads 0xff.
std::string sent_to_other_thread(std::string_view class_name, unsigned long created_on, unsigned long called_from) {
    return fmt::format("{} is unsendable, but sent to another thread (created on thread {:#x}, called from thread {:#x})",
                       class_name, created_on, called_from);
}

std::string not_an_instance(std::string_view type_name, std::string_view expected) {
    return fmt::format("'{}' object is not an instance of '{}'", type_name, expected);
}

std::string none_not_an_instance(std::string_view expected) {
    return fmt::format("'None' is not an instance of '{}'", expected);
}

std::string argument_error(std::string_view parameter, std::string_view message) {
    return fmt::format("argument '{}': {}", parameter, message);
}

// The host's wording: "f() missing 2 required positional arguments: 'a' and 'b'", three or more as
// "'a', 'b', and 'c'".
std::string missing_arguments(std::string_view function, const std::string* names, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        // A separator goes before each name but the first. With count 3, i = 1 gets ", " and i =
        // 2, the last, gets ", and "; with count 2 the one separator is " and ", without a comma.
        if (i > 0) list += count == 2 ? " and " : (i + 1 == count ? ", and " : ", ");
        list += fmt::format("'{}'", names[i]);
    }
    return fmt::format("{} missing {} required positional {}: {}", function, count,
                       count == 1 ? "argument" : "arguments", list);
}

std::string too_many_positional(std::string_view function, std::size_t required, std::size_t total,
                                std::size_t given) {
    // The verb agrees with the number given, while the noun below agrees with the number accepted:
    // "f() takes 0 positional arguments but 1 was given".
    const char* verb = given == 1 ? "was" : "were";
    if (required == total) {
        return fmt::format("{} takes {} positional {} but {} {} given", function, total,
                           total == 1 ? "argument" : "arguments", given, verb);
    }
    // Reached when some parameters are optional. With required 1, total 3 and given 4 it reads
    // "f() takes from 1 to 3 positional arguments but 4 were given". The noun stays plural here,
    // even for "from 0 to 1".
    return fmt::format("{} takes from {} to {} positional arguments but {} {} given", function, required, total,
                       given, verb);
}

std::string unexpected_keyword(std::string_view function, std::string_view keyword) {
    return fmt::format("{} got an unexpected keyword argument '{}'", function, keyword);
}

std::string multiple_values(std::string_view function, std::string_view parameter) {
    return fmt::format("{} got multiple values for argument '{}'", function, parameter);
}

std::string transaction_finished() { return "transaction is already finished"; }
std::string database_closed_or_in_transaction() { return "database is closed or already in a transaction"; }

std::string out_of_range_integral() { return "out of range integral type conversion attempted"; }

// `given` comes as text, so a number too large for a C++ integer can still be shown.
std::string row_cap_out_of_range(std::string_view param, std::string_view given) {
    return fmt::format("{} must be from 0 (no cap) to 9223372036854775807, got {}", param, given);
}

std::string invalid_path(std::string_view path, std::string_view reason) {
    return fmt::format("invalid path '{}': {}", path, reason);
}

std::string no_filename(std::string_view path) { return invalid_path(path, "no filename"); }
std::string embedded_null_byte() { return "embedded null byte"; }

std::string unsupported_property_type(std::string_view type_name) {
    return fmt::format("unsupported property type: {}", type_name);
}

std::string integer_out_of_range() {
    return "integer out of range: a value must fit in a signed 64-bit integer (-9223372036854775808 to "
           "9223372036854775807)";
}

std::string nesting_too_deep(std::size_t limit) {
    return fmt::format("parameter nesting is deeper than {} levels", limit);
}

std::string dict_changed_size() { return "dictionary changed size during iteration"; }
std::string exception_type_init_failed() { return "Failed to initialize new exception type."; }
std::string unknown_exception() { return "an unknown C++ exception reached the binding"; }

std::string str_not_a_list() { return "a str cannot be taken as a list; pass a list or tuple of items"; }

// `quoted_name` is inserted as it is, so the caller supplies the quotes; `argument` gets none
// either.
std::string bad_symbolic_name(std::string_view argument, std::string_view quoted_name) {
    return fmt::format("{} {} must match [A-Za-z_][A-Za-z0-9_]* for batch operations", argument, quoted_name);
}

std::string edge_tuple_third_not_dict() { return "edge tuple third element must be a dict"; }

// The text names the index before the argument, the reverse of the parameter order: ("rows", 2)
// starts "raised by the row at index 2 of 'rows'".
std::string batch_row_note(std::string_view argument, std::size_t index) {
    return fmt::format("raised by the row at index {} of '{}'; nothing of the batch was written", index, argument);
}

}  // namespace quillmere::binding::messages
