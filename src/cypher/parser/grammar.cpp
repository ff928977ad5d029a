// The query grammar's rules, as text in the rule notation, and the entry that runs them.
#include "cypher/parser/grammar.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "types/internal_error.h"

namespace quillmere::cypher::parser {
namespace {

// Turns each identifier in QM_GRAMMAR_RULES into a string followed by a comma, so the table below
// needs no second, hand-kept list of names. It is undefined right after its one use.
#define QM_RULE_NAME(name) #name,
// Entry k must be the name of the rule whose numeric value is k. rule_name indexes the table by
// that value, rule_from_name builds its reverse from it, and dump_tree hands the same order to the
// tree printer, so an order that differs from Rule's would give nodes wrong names everywhere at
// once.
constexpr std::array<std::string_view, kRuleCount> kRuleNames = {QM_GRAMMAR_RULES(QM_RULE_NAME)};
#undef QM_RULE_NAME

// One rule per line, `name (kind): body`, in the rule notation that peg::compile_grammar reads (peg/program.h).
constexpr std::string_view kGrammarText = R"GRAMMAR(
# Whitespace, comments and the end of input
WHITESPACE (silent): " " | the tab character | the carriage-return character | the line-feed character
COMMENT (silent): "//" ~ (!the line-feed character ~ ANY)*
EOI (normal): succeeds only at the end of the input, consuming nothing

# Names, reserved words and function names
ident (atomic): backtick_ident | fn_name_as_ident | plain_ident
backtick_ident (atomic): the backtick character ~ (!the backtick character ~ ANY)+ ~ the backtick character
fn_name_as_ident (atomic): function_name_word ~ !("(" | 'a'..'z' | 'A'..'Z' | '0'..'9' | "_")
plain_ident (atomic): !keyword ~ ('a'..'z' | 'A'..'Z' | "_") ~ ('a'..'z' | 'A'..'Z' | '0'..'9' | "_")*
symbolic_name (atomic): ('a'..'z' | 'A'..'Z' | "_") ~ ('a'..'z' | 'A'..'Z' | '0'..'9' | "_")*
keyword (normal): (^"MATCH" | ^"WHERE" | ^"RETURN" | ^"CREATE" | ^"DELETE" | ^"DETACH" | ^"SET" | ^"REMOVE" | ^"MERGE" | ^"ORDER" | ^"BY" | ^"SKIP" | ^"LIMIT" | ^"AND" | ^"OR" | ^"NOT" | ^"AS" | ^"IS" | ^"ON" | ^"ASCENDING" | ^"DESCENDING" | ^"ASC" | ^"DESC" | ^"STARTS" | ^"ENDS" | ^"WITH" | ^"CONTAINS" | ^"OPTIONAL" | ^"UNWIND" | ^"TRUE" | ^"FALSE" | ^"NULL" | ^"CASE" | ^"WHEN" | ^"THEN" | ^"ELSE" | ^"END" | ^"EXISTS" | ^"IN" | ^"DISTINCT" | ^"UNION" | ^"ALL" | ^"XOR" | ^"NONE" | ^"SINGLE" | ^"ANY" | ^"shortestPath" | ^"allShortestPaths" | ^"EXPLAIN" | ^"count" | ^"sum" | ^"avg" | ^"min" | ^"max" | ^"collect" | ^"length" | ^"nodes") ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
function_name (atomic): ^"count" | ^"sum" | ^"avg" | ^"min" | ^"max" | ^"collect" | ^"percentileDisc" | ^"percentileCont" | ^"stDev" | ^"stDevP" | ^"length" | ^"nodes" | ^"relationships" | ^"toLower" | ^"toUpper" | ^"toBoolean" | ^"toString" | ^"toInteger" | ^"toFloat" | ^"keys" | ^"labels" | ^"id" | ^"coalesce" | ^"type" | ^"head" | ^"tail" | ^"last" | ^"size" | ^"abs" | ^"sqrt" | ^"sign" | ^"ceil" | ^"floor" | ^"round" | ^"log10" | ^"log" | ^"startNode" | ^"endNode" | ^"exists" | ^"exp" | ^"e" | ^"pi" | ^"substring" | ^"left" | ^"right" | ^"lTrim" | ^"rTrim" | ^"replace" | ^"split" | ^"trim" | ^"reverse" | ^"range" | ^"rand" | ^"properties" | ^"localdatetime" | ^"localtime" | ^"datetime" | ^"date" | ^"duration" | ^"time"
function_name_word (silent): ^"count" | ^"sum" | ^"avg" | ^"min" | ^"max" | ^"collect" | ^"percentileDisc" | ^"percentileCont" | ^"stDev" | ^"stDevP" | ^"length" | ^"nodes" | ^"relationships" | ^"toLower" | ^"toUpper" | ^"toBoolean" | ^"toString" | ^"toInteger" | ^"toFloat" | ^"keys" | ^"labels" | ^"id" | ^"coalesce" | ^"type" | ^"head" | ^"tail" | ^"last" | ^"size" | ^"abs" | ^"sqrt" | ^"sign" | ^"ceil" | ^"floor" | ^"round" | ^"log10" | ^"log" | ^"startNode" | ^"endNode" | ^"exists" | ^"exp" | ^"e" | ^"pi" | ^"substring" | ^"left" | ^"right" | ^"lTrim" | ^"rTrim" | ^"replace" | ^"split" | ^"trim" | ^"reverse" | ^"range" | ^"rand" | ^"properties" | ^"localdatetime" | ^"localtime" | ^"datetime" | ^"date" | ^"duration" | ^"time"

# Literals
literal (normal): float_literal | integer_literal | string_literal | bool_literal | null_literal
float_literal (atomic): "-"? ~ ('0'..'9'+ ~ "." ~ '0'..'9'+ ~ exponent? | "." ~ '0'..'9'+ ~ exponent? | '0'..'9'+ ~ exponent)
exponent (normal): ("e" | "E") ~ ("+" | "-")? ~ '0'..'9'+
integer_literal (atomic): "-"? ~ (hex_integer | octal_integer | '0'..'9'+)
hex_integer (normal): ("0x" | "0X") ~ ('0'..'9' | 'a'..'f' | 'A'..'F')+
octal_integer (normal): ("0o" | "0O") ~ '0'..'7'+
string_literal (compound-atomic): single_quoted_string | double_quoted_string
single_quoted_string (compound-atomic): "'" ~ string_inner_sq ~ "'"
double_quoted_string (compound-atomic): the double-quote character ~ string_inner_dq ~ the double-quote character
string_inner_sq (atomic): (!"'" ~ !the backslash character ~ ANY | the backslash character ~ ANY)*
string_inner_dq (atomic): (!the double-quote character ~ !the backslash character ~ ANY | the backslash character ~ ANY)*
bool_literal (normal): ^"TRUE" | ^"FALSE"
null_literal (normal): ^"NULL"
integer (atomic): '0'..'9'+

# Statement structure
statement (normal): SOI ~ union_stmt ~ ";"? ~ EOI
union_stmt (normal): single_stmt ~ (union_op ~ single_stmt)*
union_op (normal): ^"UNION" ~ ^"ALL"?
single_stmt (normal): explain_stmt | create_index_stmt | drop_index_stmt | multi_clause_stmt | match_stmt | unwind_stmt | with_stmt | match_create_stmt | match_merge_stmt | delete_stmt | set_stmt | remove_stmt | create_stmt | merge_stmt | call_stmt | return_stmt
explain_stmt (normal): ^"EXPLAIN" ~ (multi_clause_stmt | match_create_stmt | with_stmt | match_stmt | unwind_stmt | call_stmt)
return_stmt (normal): return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?
call_stmt (normal): ^"CALL" ~ procedure_name ~ ("(" ~ (expr ~ ("," ~ expr)*)? ~ ")")? ~ yield_clause? ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
procedure_name (atomic): ident ~ ("." ~ ident)+
create_index_stmt (normal): ^"CREATE" ~ ^"INDEX" ~ ^"ON" ~ ":" ~ symbolic_name ~ "(" ~ ident ~ ("," ~ ident)* ~ ")"
drop_index_stmt (normal): ^"DROP" ~ ^"INDEX" ~ ^"ON" ~ ":" ~ symbolic_name ~ "(" ~ ident ~ ("," ~ ident)* ~ ")"
yield_clause (normal): ^"YIELD" ~ (yield_star | yield_items)
yield_star (normal): "*"
yield_items (normal): yield_item ~ ("," ~ yield_item)*
yield_item (normal): ident ~ (^"AS" ~ ident)?

# Multi-clause statements
multi_clause_stmt (normal): multi_clause_non_write+ ~ (multi_create_clause | multi_merge_clause) ~ multi_clause_any* ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)? | (multi_create_clause | multi_merge_clause) ~ multi_clause_any+ ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)? | multi_clause_non_write ~ multi_clause_non_write+ ~ (multi_delete_clause | multi_set_clause | multi_remove_clause) ~ multi_clause_any* ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)? | multi_clause_non_write ~ (multi_delete_clause | multi_set_clause | multi_remove_clause) ~ multi_clause_any+ ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)? | multi_call_clause ~ (multi_clause_non_write_or_call+ ~ ((multi_create_clause | multi_merge_clause | multi_delete_clause | multi_set_clause | multi_remove_clause)+ ~ (with_clause ~ multi_clause_non_write_or_call* ~ (multi_create_clause | multi_merge_clause | multi_delete_clause | multi_set_clause | multi_remove_clause)+)* ~ (with_clause ~ multi_clause_non_write_or_call* ~ return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause? | (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?) | (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?) | (multi_create_clause | multi_merge_clause | multi_delete_clause | multi_set_clause | multi_remove_clause)+ ~ (with_clause ~ multi_clause_non_write_or_call* ~ (multi_create_clause | multi_merge_clause | multi_delete_clause | multi_set_clause | multi_remove_clause)+)* ~ (with_clause ~ multi_clause_non_write_or_call* ~ return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause? | (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?)) | multi_clause_non_write+ ~ multi_call_clause ~ multi_clause_non_write_or_call* ~ ((multi_create_clause | multi_merge_clause | multi_delete_clause | multi_set_clause | multi_remove_clause)+ ~ (with_clause ~ multi_clause_non_write_or_call* ~ (multi_create_clause | multi_merge_clause | multi_delete_clause | multi_set_clause | multi_remove_clause)+)* ~ (with_clause ~ multi_clause_non_write_or_call* ~ return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause? | (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?) | (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?) | (with_clause | multi_unwind_clause) ~ (multi_delete_clause | multi_set_clause | multi_remove_clause) ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
multi_clause_non_write (silent): with_clause | multi_match_clause | multi_unwind_clause
multi_clause_non_write_or_call (silent): with_clause | multi_match_clause | multi_unwind_clause | multi_call_clause
multi_clause_any (silent): with_clause | multi_match_clause | multi_create_clause | multi_merge_clause | multi_unwind_clause | multi_set_clause | multi_remove_clause | multi_delete_clause | multi_call_clause
multi_match_clause (normal): ^"MATCH" ~ pattern_list ~ where_clause? ~ optional_match_clause* | optional_match_clause+
multi_create_clause (normal): ^"CREATE" ~ create_pattern_list
multi_merge_clause (normal): ^"MERGE" ~ pattern_item ~ (on_create_clause ~ on_match_clause? | on_match_clause ~ on_create_clause?)?
multi_unwind_clause (normal): ^"UNWIND" ~ expr ~ ^"AS" ~ ident
multi_call_clause (normal): ^"CALL" ~ procedure_name ~ ("(" ~ (expr ~ ("," ~ expr)*)? ~ ")")? ~ yield_clause?
multi_set_clause (normal): ^"SET" ~ assignment_list
multi_remove_clause (normal): ^"REMOVE" ~ remove_item_list
multi_delete_clause (normal): detach_keyword? ~ ^"DELETE" ~ delete_expr_list
delete_expr_list (normal): expr ~ ("," ~ expr)*

# Reading statements
match_stmt (normal): match_part ~ (match_part | with_clause ~ match_part? | unwind_clause)* ~ return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?
with_stmt (normal): with_clause ~ (with_clause ~ match_part? | match_part | unwind_clause)* ~ return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?
match_part (normal): ^"MATCH" ~ pattern_list ~ where_clause? ~ optional_match_clause* | optional_match_clause+
optional_match_clause (normal): ^"OPTIONAL" ~ ^"MATCH" ~ pattern_list ~ where_clause?
with_clause (normal): ^"WITH" ~ distinct_keyword? ~ return_items ~ order_by_clause? ~ skip_clause? ~ limit_clause? ~ where_clause?
unwind_stmt (normal): ^"UNWIND" ~ expr ~ ^"AS" ~ ident ~ (unwind_create | unwind_return)
unwind_create (normal): ^"CREATE" ~ create_pattern_list ~ (with_clause ~ match_part? | unwind_clause)* ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
unwind_return (normal): where_clause? ~ (match_part | with_clause | unwind_clause)* ~ return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?
unwind_clause (normal): ^"UNWIND" ~ expr ~ ^"AS" ~ ident

# Projection clauses
where_clause (normal): ^"WHERE" ~ bool_expr
return_clause (normal): ^"RETURN" ~ distinct_keyword? ~ return_items
distinct_keyword (normal): ^"DISTINCT"
return_items (normal): return_item ~ ("," ~ return_item)*
return_item (normal): expr ~ alias?
alias (normal): ^"AS" ~ (backtick_ident | symbolic_name)
order_by_clause (normal): ^"ORDER" ~ ^"BY" ~ sort_items
sort_items (normal): sort_item ~ ("," ~ sort_item)*
sort_item (normal): expr ~ sort_direction?
sort_direction (normal): ^"DESCENDING" | ^"ASCENDING" | ^"DESC" | ^"ASC"
skip_clause (normal): ^"SKIP" ~ expr
limit_clause (normal): ^"LIMIT" ~ expr

# CREATE, MERGE and DELETE
create_stmt (normal): ^"CREATE" ~ create_pattern_list ~ (^"CREATE" ~ create_pattern_list)* ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
create_pattern_list (normal): create_pattern ~ ("," ~ create_pattern)*
create_pattern (normal): node_pattern ~ (rel_pattern ~ node_pattern)*
match_create_stmt (normal): ^"MATCH" ~ pattern_list ~ where_clause? ~ ^"CREATE" ~ create_pattern_list ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
merge_stmt (normal): ^"MERGE" ~ pattern_item ~ ((on_create_clause ~ on_match_clause?) | (on_match_clause ~ on_create_clause?))? ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
match_merge_stmt (normal): ^"MATCH" ~ pattern_list ~ where_clause? ~ ^"MERGE" ~ pattern_item ~ ((on_create_clause ~ on_match_clause?) | (on_match_clause ~ on_create_clause?))? ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
on_create_clause (normal): ^"ON" ~ ^"CREATE" ~ ^"SET" ~ assignment_list
on_match_clause (normal): ^"ON" ~ ^"MATCH" ~ ^"SET" ~ assignment_list
delete_stmt (normal): ((^"MATCH" ~ pattern_list ~ (where_clause ~ optional_match_clause+ | optional_match_clause*)) | optional_match_clause+) ~ where_clause? ~ detach_keyword? ~ ^"DELETE" ~ delete_expr_list ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
detach_keyword (normal): ^"DETACH"

# SET and REMOVE
set_stmt (normal): ((^"MATCH" ~ pattern_list ~ (where_clause ~ optional_match_clause+ | optional_match_clause*)) | optional_match_clause+) ~ where_clause? ~ ^"SET" ~ assignment_list ~ (with_clause ~ match_part?)* ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
assignment_list (normal): set_item ~ ("," ~ set_item)*
set_item (normal): set_label | set_map_merge | set_map | assignment
set_label (normal): ident ~ label_spec
set_map_merge (normal): ident ~ "+=" ~ expr
set_map (normal): ident ~ "=" ~ expr
assignment (normal): (property_access | expr_property_access) ~ "=" ~ expr
expr_property_access (normal): "(" ~ expr ~ ")" ~ "." ~ property_key
property_assignment_list (normal): assignment ~ ("," ~ assignment)*
remove_stmt (normal): ((^"MATCH" ~ pattern_list ~ (where_clause ~ optional_match_clause+ | optional_match_clause*)) | optional_match_clause+) ~ where_clause? ~ ^"REMOVE" ~ remove_item_list ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)?
remove_item_list (normal): remove_item ~ ("," ~ remove_item)*
remove_item (normal): remove_label | remove_property
remove_property (normal): property_access
remove_label (normal): ident ~ label_spec

# Path patterns
pattern_list (normal): pattern_item ~ ("," ~ pattern_item)*
pattern_item (normal): path_pattern | pattern
path_pattern (normal): ident ~ "=" ~ (shortest_path_fn | all_shortest_paths_fn | pattern)
shortest_path_fn (normal): ^"shortestPath" ~ "(" ~ pattern ~ ")"
all_shortest_paths_fn (normal): ^"allShortestPaths" ~ "(" ~ pattern ~ ")"
pattern (normal): node_pattern ~ (rel_pattern ~ node_pattern)*
node_pattern (normal): "(" ~ ident? ~ label_spec? ~ property_map? ~ ")"
label_spec (normal): (":" ~ symbolic_name)+
property_map (normal): "{" ~ property_pair ~ ("," ~ property_pair)* ~ "}"
property_pair (normal): property_key ~ ":" ~ expr
property_key (atomic): backtick_ident | ('a'..'z' | 'A'..'Z' | "_") ~ ('a'..'z' | 'A'..'Z' | '0'..'9' | "_")*
pattern_predicate (normal): node_pattern ~ (rel_pattern ~ node_pattern)+
ident_list (normal): ident ~ ("," ~ ident)*

# Relationship patterns and hop ranges
rel_pattern (normal): rel_both | rel_right | rel_left | rel_undirected | rel_right_bare | rel_both_bare | rel_left_bare | rel_undirected_bare
rel_both (normal): "<-[" ~ rel_detail ~ "]->"
rel_right (normal): "-[" ~ rel_detail ~ "]->"
rel_left (normal): "<-[" ~ rel_detail ~ "]-"
rel_undirected (normal): "-[" ~ rel_detail ~ "]-"
rel_right_bare (normal): "-->"
rel_both_bare (normal): "<-->"
rel_left_bare (normal): "<--"
rel_undirected_bare (normal): "--"
rel_detail (normal): ident? ~ rel_type_spec? ~ property_map? ~ var_length?
rel_type_spec (normal): ":" ~ symbolic_name ~ ("|" ~ ":"? ~ symbolic_name)*
var_length (normal): "*" ~ (int_range | fixed_length)? ~ property_map?
int_range (normal): integer? ~ ".." ~ integer?
fixed_length (normal): integer

# Boolean and comparison expressions
bool_expr (normal): expr
xor_term (normal): bool_term ~ (xor_op ~ bool_term)*
bool_term (normal): bool_factor ~ (and_op ~ bool_factor)*
bool_factor (normal): not_op* ~ bool_primary
bool_primary (normal): cmp_or_value
cmp_or_value (normal): predicate_expr ~ comp_suffix*
comp_suffix (normal): comp_op ~ predicate_expr
cmp_primary (normal): exists_full_subquery | exists_subquery | pattern_predicate | add_expr | "(" ~ expr ~ ")"
or_op (atomic): ^"OR" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
xor_op (atomic): ^"XOR" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
and_op (atomic): ^"AND" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
not_op (atomic): ^"NOT" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
comp_op (normal): "<>" | "<=" | ">=" | "<" | ">" | "="
starts_with_op (normal): ^"STARTS" ~ ^"WITH"
ends_with_op (normal): ^"ENDS" ~ ^"WITH"
contains_op (normal): ^"CONTAINS"

# Predicates, EXISTS and CASE
predicate_expr (normal): cmp_primary ~ (is_not_null_suffix | is_null_suffix | in_suffix | string_pred_suffix)?
is_not_null_suffix (normal): is_kw ~ not_kw ~ null_kw
is_null_suffix (normal): is_kw ~ null_kw
in_suffix (normal): in_kw ~ add_expr
string_pred_suffix (normal): string_pred_op ~ add_expr
string_pred_op (normal): starts_with_op | ends_with_op | contains_op | regex_match_op
regex_match_op (normal): "=~"
is_kw (atomic): ^"IS" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
in_kw (atomic): ^"IN" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
null_kw (atomic): ^"NULL" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
not_kw (atomic): ^"NOT" ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
exists_subquery (normal): ^"EXISTS" ~ "{" ~ pattern_list ~ where_clause? ~ "}"
exists_full_subquery (normal): ^"EXISTS" ~ "{" ~ ^"MATCH" ~ pattern_list ~ where_clause? ~ (with_clause ~ (^"MATCH" ~ pattern_list ~ where_clause?)? | unwind_clause | multi_set_clause | multi_delete_clause | multi_remove_clause | multi_create_clause | multi_merge_clause)* ~ (return_clause ~ order_by_clause? ~ skip_clause? ~ limit_clause?)? ~ "}"
case_expr (normal): ^"CASE" ~ case_operand? ~ case_when_clause+ ~ case_else_clause? ~ ^"END"
case_operand (normal): !^"WHEN" ~ expr
case_when_clause (normal): ^"WHEN" ~ expr ~ ^"THEN" ~ expr
case_else_clause (normal): ^"ELSE" ~ expr

# Arithmetic, atoms and postfix forms
expr (normal): xor_term ~ (or_op ~ xor_term)*
in_expr (normal): add_expr ~ (^"IN" ~ add_expr)?
add_expr (normal): mul_expr ~ (add_op ~ mul_expr)*
mul_expr (normal): exp_expr ~ (mul_op ~ exp_expr)*
exp_expr (normal): atom_expr ~ (exp_op ~ atom_expr)*
exp_op (normal): "^"
add_op (normal): "+" | "-"
mul_op (normal): "*" | "/" | "%"
atom_expr (normal): atom_primary ~ (subscript | dot_access)*
dot_access (normal): "." ~ property_key
atom_primary (silent): case_expr | quantifier_expr | dotted_function_call | function_call | unknown_function_call | property_access | has_label_expr | literal | pattern_comprehension | list_comprehension | list_literal | map_literal | star | parameter | unary_minus_expr | "(" ~ expr ~ ")" | variable
unary_minus_expr (normal): "-" ~ atom_expr
has_label_expr (normal): ident ~ label_spec
subscript (normal): "[" ~ subscript_inner ~ "]"
subscript_inner (normal): slice_full | slice_from | slice_to | expr
slice_full (normal): expr ~ ".." ~ expr
slice_from (normal): expr ~ ".."
slice_to (normal): ".." ~ expr
parameter (normal): "$" ~ param_name
param_name (atomic): ('a'..'z' | 'A'..'Z' | "_") ~ ('a'..'z' | 'A'..'Z' | '0'..'9' | "_")* | '0'..'9'+
property_access (normal): ident ~ "." ~ property_key
variable (normal): ident
star (normal): "*"

# Calls, comprehensions and collection literals
function_call (normal): function_name ~ "(" ~ function_args ~ ")"
dotted_function_call (normal): dotted_function_name ~ "(" ~ function_args ~ ")"
unknown_function_call (normal): plain_ident ~ "(" ~ function_args ~ ")"
function_args (normal): star | distinct_keyword ~ expr_list | expr_list | ""
expr_list (normal): expr ~ ("," ~ expr)*
dotted_function_name (atomic): ^"datetime.fromepochmillis" | ^"datetime.fromepoch" | ^"date.truncate" | ^"localtime.truncate" | ^"time.truncate" | ^"localdatetime.truncate" | ^"datetime.truncate" | ^"duration.between" | ^"duration.inMonths" | ^"duration.inDays" | ^"duration.inSeconds" | ^"date.transaction" | ^"date.statement" | ^"date.realtime" | ^"localtime.transaction" | ^"localtime.statement" | ^"localtime.realtime" | ^"time.transaction" | ^"time.statement" | ^"time.realtime" | ^"localdatetime.transaction" | ^"localdatetime.statement" | ^"localdatetime.realtime" | ^"datetime.transaction" | ^"datetime.statement" | ^"datetime.realtime"
quantifier_expr (normal): quantifier_name ~ "(" ~ ident ~ in_kw ~ expr ~ where_clause ~ ")"
quantifier_name (atomic): (^"none" | ^"single" | ^"any" | ^"all") ~ !('a'..'z' | 'A'..'Z' | '0'..'9' | "_")
list_comprehension (normal): "[" ~ ident ~ ^"IN" ~ expr ~ list_comp_where? ~ list_comp_map? ~ "]"
list_comp_where (normal): ^"WHERE" ~ bool_expr
list_comp_map (normal): "|" ~ expr
pattern_comprehension (normal): "[" ~ (ident ~ "=")? ~ pattern ~ (^"WHERE" ~ bool_expr)? ~ "|" ~ expr ~ "]"
list_literal (normal): "[" ~ (expr ~ ("," ~ expr)*)? ~ "]"
map_literal (normal): "{" ~ (map_pair ~ ("," ~ map_pair)*)? ~ "}"
map_pair (normal): map_key ~ ":" ~ expr
map_key (atomic): backtick_ident | symbolic_name
)GRAMMAR";

// Makes the compiled form of kGrammarText and adjusts two rules that the text alone does not
// settle. It works on a local Program and must not call grammar_program or rule_kind:
// grammar_program calls it while its static is being initialised, and entering that initialisation
// again from the same thread is undefined behaviour.
peg::Program build_program() {
    // The name table goes in with the text so that compiled rules and Rule values can share one
    // numbering. The lines below, rule_kind and parse_rule all rely on this when they index
    // program.rules by a Rule or cast a Rule to peg::RuleId. A rule added to the text therefore
    // needs its entry in QM_GRAMMAR_RULES as well.
    peg::Program program = peg::compile_grammar(kGrammarText, kRuleNames);
    // The two lexical rules act only through the implicit skip, which matches them atomically.
    program.rules[static_cast<std::size_t>(Rule::WHITESPACE)].has_atomic_body = true;
    // COMMENT is a sequence with a repetition, and in a non-atomic body the implicit skip would
    // run between those parts. The skip could then take the line feed as whitespace before the `!`
    // test sees it, so a comment would run on into the next line, besides the skip calling itself.
    program.rules[static_cast<std::size_t>(Rule::COMMENT)].has_atomic_body = true;
    return program;
}

// Builds the settings of one matcher run. The two switches vary; the remembered rule, the counted
// rules and the depth cap are the same for each combination, so turning a switch does not change
// which nesting is refused.
peg::MatchConfig make_config(bool memoize, bool use_first_guards) {
    peg::MatchConfig config;
    config.memoize = memoize;
    config.use_first_guards = use_first_guards;
    // Ordered choice makes the grammar read the same `expr` at the same place several times. For
    // `[1]`, subscript_inner tries slice_full, then slice_from, then plain `expr`, and each starts
    // by matching `1`: three reads for one subscript, 27 for three nested ones. Remembering the
    // results of this rule avoids the repeated work when memoize is on.
    config.memo_rule = static_cast<peg::RuleId>(Rule::expr);
    // Every other cycle in the grammar passes through `expr`, but a run of minus signs does not:
    // unary_minus_expr leads to atom_expr, which leads straight back to unary_minus_expr. `--a` is
    // one `expr` holding two unary_minus_expr levels. If only `expr` were counted, a long run of
    // signs would recurse without limit, and the bracket scan in check_query_text does not see it
    // either. A new rule that can reach itself without passing one of these two belongs in this
    // list.
    config.depth_rules = {static_cast<peg::RuleId>(Rule::expr), static_cast<peg::RuleId>(Rule::unary_minus_expr)};
    // Going past this cap ends the match with peg::TooDeep, which parse_rule passes on as
    // NestingTooDeep and parse_tree words as a LimitExceeded error. It is thus kept apart from a
    // syntax error, which would point at text that may be quite valid.
    config.depth_limit = kMaxExpressionNesting;
    return config;
}

// Turns the rule ids noted at a failure into a list without repeats, in the order of Rule. Ids 7,
// 2, 7 become 2, 7, and an empty input gives an empty list.
std::vector<Rule> sorted_rules(const std::vector<peg::RuleId>& ids) {
    // One flag per rule, all false at first. Marking a flag twice changes nothing, which is how
    // duplicates drop out without sorting or searching.
    std::array<bool, kRuleCount> seen{};
    // The id is used as an index without a check, so each one must be below kRuleCount; ids from a
    // match of grammar_program meet this.
    for (peg::RuleId id : ids) seen[id] = true;
    std::vector<Rule> rules;
    // Walking the flags upwards gives the ascending order. The result depends only on which rules
    // were noted, not on the order in which the matcher tried them, so an error built from it
    // stays the same if that order changes.
    for (std::size_t k = 0; k < kRuleCount; ++k) {
        if (seen[k]) rules.push_back(static_cast<Rule>(k));
    }
    return rules;
}

}  // namespace

// The view points at a string literal and stays valid for the whole run. The value is not
// range-checked: a Rule made by casting a number must be below kRuleCount.
std::string_view rule_name(Rule rule) { return kRuleNames[static_cast<std::size_t>(rule)]; }

// The reverse of rule_name. The comparison is exact, so case counts: `expr` is found, `Expr` gives
// nullopt, and so does an empty name.
std::optional<Rule> rule_from_name(std::string_view name) {
    // Built on the first call and only read afterwards; the language makes this initialisation run
    // once even when several threads arrive together. The keys are views, which is sound because
    // they point at the literals in kRuleNames and those outlive the map.
    static const std::unordered_map<std::string_view, Rule> by_name = [] {
        std::unordered_map<std::string_view, Rule> map;
        for (std::size_t k = 0; k < kRuleCount; ++k) map.emplace(kRuleNames[k], static_cast<Rule>(k));
        return map;
    }();
    // A lookup through `find` leaves the map unchanged, which the const map requires and which
    // lets threads share it without a lock.
    auto it = by_name.find(name);
    if (it == by_name.end()) return std::nullopt;
    return it->second;
}

// Reads the kind from the compiled program and not from the text, so the first call may compile
// the whole grammar. As in rule_name, the value must be below kRuleCount.
peg::RuleKind rule_kind(Rule rule) { return grammar_program().rules[static_cast<std::size_t>(rule)].kind; }

// Gives the source text, without the atomic marking that build_program adds to WHITESPACE and
// COMMENT afterwards, so compiling this text alone does not yield the same program as
// grammar_program. The order of alternatives in it carries meaning, since the first that matches
// wins: comp_op lists `<=` before `<`, or `a <= b` would be read as `<` with a stray `=` after it.
std::string_view grammar_text() { return kGrammarText; }

// The single compiled grammar shared by all parses. Callers get a const reference that stays valid
// until static objects are destroyed at exit.
const peg::Program& grammar_program() {
    // Compiled on first use, once, even with threads racing for it. If build_program throws, the
    // static stays uninitialised and the next call tries again.
    static const peg::Program program = build_program();
    return program;
}

// Matches `text` from the given rule and translates the matcher's three outcomes into the parser's
// own types, so callers never deal with peg ids. Success does not mean that all of the text was
// read: the rule `statement` ends in EOI and so insists on it, but starting at `expr` with `1 + 2
// )` succeeds and stops before the bracket. A caller that starts at another rule has to compare
// the reported end with the text size itself.
GrammarOutcome parse_rule(Rule start, std::string_view text, const ParseOptions& options) {
    // A silent rule such as atom_primary puts no node of its own in the tree, so there would be no
    // root to return. Choosing such a rule is a mistake in the calling code and not in the query,
    // hence an exception instead of a SyntaxFailure.
    if (rule_kind(start) == peg::RuleKind::Silent)
        throw InternalError(fmt::format("parse_rule: start rule {} makes no node", start));
    // All four combinations are made once, so a parse only picks one by reference and does not
    // fill the rule lists again. Their order is tied to the index computed below: guards change
    // with each entry, memoize with every second one.
    static const std::array<peg::MatchConfig, 4> kConfigs = {
        make_config(false, false), make_config(false, true), make_config(true, false), make_config(true, true)};
    // Memoize weighs 2 and the guards weigh 1. With memoize on and guards off the index is 2,
    // which is make_config(true, false); with both on it is 3, the last entry. Reordering the
    // array or the weights alone would silently run a parse with the wrong switches.
    const peg::MatchConfig& config = kConfigs[(options.memoize ? 2 : 0) + (options.use_first_guards ? 1 : 0)];
    // WHITESPACE and COMMENT are named here as the rules of the implicit skip, which is why rules
    // in the text can write `~` between their parts without mentioning blanks. The rules marked
    // atomic do without that skip, so `a b` is not read as one name.
    peg::Outcome outcome = peg::match(grammar_program(), static_cast<peg::RuleId>(start), text, config,
                                      static_cast<peg::RuleId>(Rule::WHITESPACE),
                                      static_cast<peg::RuleId>(Rule::COMMENT), options.stats);
    // The end offset travels with the tree because, for start rules without EOI, it is the only
    // sign of how much text was used.
    if (auto* matched = std::get_if<peg::Matched>(&outcome)) {
        // The tree is moved out of the local outcome and not copied. It still refers to the
        // caller's text, so that text has to outlive the result.
        return ParseSuccess{std::move(matched->tree), matched->end};
    }
    if (auto* failed = std::get_if<peg::Failed>(&outcome)) {
        // Both lists are put in rule order here, so whoever words the error can rely on entries
        // that are distinct and sorted. The offset is handed on as it is; turning it into a line
        // and column needs the text and is left to the caller.
        return SyntaxFailure{failed->offset, sorted_rules(failed->expected), sorted_rules(failed->unexpected)};
    }
    // Only the third alternative remains, so no test is needed. Should peg::Outcome gain a fourth,
    // this line would throw std::bad_variant_access instead of misreading it, and a branch for it
    // has to go above.
    const auto& deep = std::get<peg::TooDeep>(outcome);
    // Both the depth reached and the cap are kept, since parse_tree puts the two numbers into its
    // message.
    return NestingTooDeep{deep.offset, deep.depth, deep.limit};
}

// Finds a child by its place, counted from 0. Only rules that make nodes are counted; literal text
// in a rule is not. For the property_pair `a: 1`, child 0 is the property_key and child 1 the
// `expr`, while the colon has no place. Adding a node-making part to a rule, or making a silent
// rule normal, therefore shifts the indexes that the builders in expr.cpp pass in.
ParseNode nth_child(ParseNode node, std::size_t index) {
    std::size_t position = 0;
    // Walks from the first child on each call, so the cost grows with the index. That suits the
    // small fixed places used by the builders; code that visits all children should loop over
    // children() itself, as parse_property_map does.
    for (ParseNode child : node.children()) {
        // The comparison uses the position before it is raised, so index 0 returns on the first
        // pass.
        if (position++ == index) return child;
    }
    // Reached when the node has too few children, including none. The grammar settles how many a
    // node has, so this means that builder and grammar disagree, and it is thrown as an
    // InternalError instead of being reported as a fault in the query.
    throw InternalError(fmt::format("{} has no child {}", node.rule(), index));
}

// Writes a tree as text with rule names in place of numbers. The tree must come from this grammar,
// because the names are looked up by this grammar's rule numbers.
std::string dump_tree(const ParseTree& tree) {
    // The printer is given owned strings where kRuleNames holds views, so the table is copied once
    // and kept for later calls. The copy keeps the order, and with it the match between place and
    // rule number.
    static const std::vector<std::string> names(kRuleNames.begin(), kRuleNames.end());
    return peg::dump(tree, names);
}

}  // namespace quillmere::cypher::parser
