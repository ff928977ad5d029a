// Every text the binding raises on its own account, one builder each (engine errors carry their own texts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmere::binding::messages {

std::string database_closed();                                       // "database is closed"
std::string already_borrowed();                                      // "Already borrowed"
std::string already_mutably_borrowed();                              // "Already mutably borrowed"
std::string sent_to_other_thread(std::string_view class_name, unsigned long created_on,
                                 unsigned long called_from);
std::string not_an_instance(std::string_view type_name, std::string_view expected);
std::string none_not_an_instance(std::string_view expected);
std::string argument_error(std::string_view parameter, std::string_view message);
std::string missing_arguments(std::string_view function, const std::string* names, std::size_t count);
std::string too_many_positional(std::string_view function, std::size_t required, std::size_t total,
                                std::size_t given);
std::string unexpected_keyword(std::string_view function, std::string_view keyword);
std::string multiple_values(std::string_view function, std::string_view parameter);
std::string transaction_finished();                                  // "transaction is already finished"
std::string database_closed_or_in_transaction();                     // begin_read / begin_write, empty slot
std::string out_of_range_integral();                                 // busy_timeout_ms outside 0..2**32-1
std::string row_cap_out_of_range(std::string_view param, std::string_view given);  // outside 0..2**63-1
std::string invalid_path(std::string_view path, std::string_view reason);
std::string no_filename(std::string_view path);
std::string embedded_null_byte();                                    // the reason of invalid_path for a NUL
std::string unsupported_property_type(std::string_view type_name);
std::string integer_out_of_range();                                  // a value's int outside the signed 64 bits
std::string nesting_too_deep(std::size_t limit);
std::string dict_changed_size();
std::string exception_type_init_failed();
std::string unknown_exception();
std::string str_not_a_list();                                        // a str where a sequence is expected
std::string bad_symbolic_name(std::string_view argument, std::string_view quoted_name);
std::string edge_tuple_third_not_dict();                             // "edge tuple third element must be a dict"
// The note added to an error raised while converting one row of a batch.
std::string batch_row_note(std::string_view argument, std::size_t index);

}  // namespace quillmere::binding::messages
