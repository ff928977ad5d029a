// Parse trees of whole queries: which rules make nodes, their nesting and exact offsets, above all where the
// implicit skip leaves whitespace and comments inside a node.
#include <gtest/gtest.h>

#include <string>

#include "cypher/parser/grammar_support.h"

namespace quillmere::cypher::parser {
namespace {

using grammar_test::compact_dump;
using grammar_test::full_dump;

// One query and the tree it must give. Offsets count characters from the start of the query, with
// the start included and the end left out: in "MATCH (a)   RETURN a" the line "ident 7..8" is the
// letter a alone, and "node_pattern 6..9" is "(a)" with its parentheses. Both fields are views of
// string literals, which live as long as the program, so the table owns no text. The dump is
// compared as a whole, so one changed offset, indent or rule name fails the case.
struct DumpCase {
    // Parsed from the statement rule, so each tree here closes with an EOI node of zero width at
    // the query's length, such as "EOI 20..20" for twenty characters. Offsets count the characters
    // left after C++ has read the escapes: in "RETURN n  // note\n, m" the line break is one
    // character at 17, which puts the comma at 18 and m at 20. The first return_item there is
    // 7..18, as it takes in the blanks, the comment and the line break.
    std::string_view query;
    // The raw string starts directly after its opening parenthesis and closes on a fresh line,
    // because write ends the last node with a line break as well. Indentation follows the printed
    // tree: variable stands one level below expr although eleven ladder links lie between them.
    // Nodes of zero width are printed too. "RETURN count()" has function_args 13..13 between its
    // parentheses, and an empty string literal has string_inner_dq 16..16, so a reader of the tree
    // can't take the presence of a node as proof that it holds text.
    std::string_view dump;
};

// Dumps with the single-child links of the expression ladder left out (see compact_dump).
const DumpCase kStatementCases[] = {
    {"MATCH (a)   RETURN a",
     R"(statement 0..20
  union_stmt 0..20
    single_stmt 0..20
      match_stmt 0..20
        match_part 0..12
          pattern_list 6..12
            pattern_item 6..12
              pattern 6..12
                node_pattern 6..9
                  ident 7..8
        return_clause 12..20
          return_items 19..20
            return_item 19..20
              expr 19..20
                variable 19..20
                  ident 19..20
  EOI 20..20
)"},
    {"RETURN n  // note\n, m",
     R"(statement 0..21
  union_stmt 0..21
    single_stmt 0..21
      return_stmt 0..21
        return_clause 0..21
          return_items 7..21
            return_item 7..18
              expr 7..18
                variable 7..8
                  ident 7..8
            return_item 20..21
              expr 20..21
                variable 20..21
                  ident 20..21
  EOI 21..21
)"},
    {"RETURN n ASC",
     R"(statement 0..12
  union_stmt 0..12
    single_stmt 0..12
      return_stmt 0..12
        return_clause 0..12
          return_items 7..12
            return_item 7..12
              expr 7..9
                variable 7..8
                  ident 7..8
              alias 9..12
                symbolic_name 11..12
  EOI 12..12
)"},
    {"RETURN 1 UNION // install notes\nRETURN 1",
     R"(statement 0..40
  union_stmt 0..40
    single_stmt 0..9
      return_stmt 0..9
        return_clause 0..9
          return_items 7..9
            return_item 7..9
              expr 7..9
                literal 7..8
                  integer_literal 7..8
    union_op 9..32
    single_stmt 32..40
      return_stmt 32..40
        return_clause 32..40
          return_items 39..40
            return_item 39..40
              expr 39..40
                literal 39..40
                  integer_literal 39..40
  EOI 40..40
)"},
    {"RETURN count()",
     R"(statement 0..14
  union_stmt 0..14
    single_stmt 0..14
      return_stmt 0..14
        return_clause 0..14
          return_items 7..14
            return_item 7..14
              expr 7..14
                function_call 7..14
                  function_name 7..12
                  function_args 13..13
  EOI 14..14
)"},
    {"MATCH (a)-->(b)   RETURN a",
     R"(statement 0..26
  union_stmt 0..26
    single_stmt 0..26
      match_stmt 0..26
        match_part 0..18
          pattern_list 6..18
            pattern_item 6..15
              pattern 6..15
                node_pattern 6..9
                  ident 7..8
                rel_pattern 9..12
                  rel_right_bare 9..12
                node_pattern 12..15
                  ident 13..14
        return_clause 18..26
          return_items 25..26
            return_item 25..26
              expr 25..26
                variable 25..26
                  ident 25..26
  EOI 26..26
)"},
    {"MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-->(b) WHERE b.y = 2 RETURN a, b",
     R"(statement 0..74
  union_stmt 0..74
    single_stmt 0..74
      match_stmt 0..74
        match_part 0..63
          pattern_list 6..10
            pattern_item 6..10
              pattern 6..10
                node_pattern 6..9
                  ident 7..8
          where_clause 10..24
            bool_expr 16..24
              expr 16..24
                cmp_or_value 16..24
                  property_access 16..19
                    ident 16..17
                    property_key 18..19
                  comp_suffix 20..24
                    comp_op 20..21
                    literal 22..23
                      integer_literal 22..23
          optional_match_clause 24..63
            pattern_list 39..49
              pattern_item 39..48
                pattern 39..48
                  node_pattern 39..42
                    ident 40..41
                  rel_pattern 42..45
                    rel_right_bare 42..45
                  node_pattern 45..48
                    ident 46..47
            where_clause 49..63
              bool_expr 55..63
                expr 55..63
                  cmp_or_value 55..63
                    property_access 55..58
                      ident 55..56
                      property_key 57..58
                    comp_suffix 59..63
                      comp_op 59..60
                      literal 61..62
                        integer_literal 61..62
        return_clause 63..74
          return_items 70..74
            return_item 70..71
              expr 70..71
                variable 70..71
                  ident 70..71
            return_item 73..74
              expr 73..74
                variable 73..74
                  ident 73..74
  EOI 74..74
)"},
    {"WITH x ORDER BY x SKIP 1 LIMIT 2 WHERE x > 0 RETURN x",
     R"(statement 0..53
  union_stmt 0..53
    single_stmt 0..53
      with_stmt 0..53
        with_clause 0..45
          return_items 5..7
            return_item 5..7
              expr 5..7
                variable 5..6
                  ident 5..6
          order_by_clause 7..18
            sort_items 16..18
              sort_item 16..18
                expr 16..18
                  variable 16..17
                    ident 16..17
          skip_clause 18..25
            expr 23..25
              literal 23..24
                integer_literal 23..24
          limit_clause 25..33
            expr 31..33
              literal 31..32
                integer_literal 31..32
          where_clause 33..45
            bool_expr 39..45
              expr 39..45
                cmp_or_value 39..45
                  variable 39..40
                    ident 39..40
                  comp_suffix 41..45
                    comp_op 41..42
                    literal 43..44
                      integer_literal 43..44
        return_clause 45..53
          return_items 52..53
            return_item 52..53
              expr 52..53
                variable 52..53
                  ident 52..53
  EOI 53..53
)"},
    {"UNWIND [1, 2] AS x WHERE x > 1 RETURN x",
     R"(statement 0..39
  union_stmt 0..39
    single_stmt 0..39
      unwind_stmt 0..39
        expr 7..14
          list_literal 7..13
            expr 8..9
              literal 8..9
                integer_literal 8..9
            expr 11..12
              literal 11..12
                integer_literal 11..12
        ident 17..18
        unwind_return 19..39
          where_clause 19..31
            bool_expr 25..31
              expr 25..31
                cmp_or_value 25..31
                  variable 25..26
                    ident 25..26
                  comp_suffix 27..31
                    comp_op 27..28
                    literal 29..30
                      integer_literal 29..30
          return_clause 31..39
            return_items 38..39
              return_item 38..39
                expr 38..39
                  variable 38..39
                    ident 38..39
  EOI 39..39
)"},
    {"UNWIND $rows AS r CREATE (n:Item) SET n = r",
     R"(statement 0..43
  union_stmt 0..43
    single_stmt 0..43
      multi_clause_stmt 0..43
        multi_unwind_clause 0..17
          expr 7..13
            parameter 7..12
              param_name 8..12
          ident 16..17
        multi_create_clause 18..34
          create_pattern_list 25..34
            create_pattern 25..34
              node_pattern 25..33
                ident 26..27
                label_spec 27..32
                  symbolic_name 28..32
        multi_set_clause 34..43
          assignment_list 38..43
            set_item 38..43
              set_map 38..43
                ident 38..39
                expr 42..43
                  variable 42..43
                    ident 42..43
  EOI 43..43
)"},
    {"CREATE (a) CREATE (b)-[:R]->(c) RETURN a",
     R"(statement 0..40
  union_stmt 0..40
    single_stmt 0..40
      multi_clause_stmt 0..40
        multi_create_clause 0..11
          create_pattern_list 7..11
            create_pattern 7..11
              node_pattern 7..10
                ident 8..9
        multi_create_clause 11..32
          create_pattern_list 18..32
            create_pattern 18..31
              node_pattern 18..21
                ident 19..20
              rel_pattern 21..28
                rel_right 21..28
                  rel_detail 23..25
                    rel_type_spec 23..25
                      symbolic_name 24..25
              node_pattern 28..31
                ident 29..30
        return_clause 32..40
          return_items 39..40
            return_item 39..40
              expr 39..40
                variable 39..40
                  ident 39..40
  EOI 40..40
)"},
    {"MERGE (n:L {k: 1}) ON MATCH SET n.seen = true ON CREATE SET n.made = 1",
     R"(statement 0..70
  union_stmt 0..70
    single_stmt 0..70
      merge_stmt 0..70
        pattern_item 6..19
          pattern 6..19
            node_pattern 6..18
              ident 7..8
              label_spec 8..11
                symbolic_name 9..10
              property_map 11..17
                property_pair 12..16
                  property_key 12..13
                  expr 15..16
                    literal 15..16
                      integer_literal 15..16
        on_match_clause 19..46
          assignment_list 32..46
            set_item 32..46
              assignment 32..46
                property_access 32..38
                  ident 32..33
                  property_key 34..38
                expr 41..46
                  literal 41..45
                    bool_literal 41..45
        on_create_clause 46..70
          assignment_list 60..70
            set_item 60..70
              assignment 60..70
                property_access 60..66
                  ident 60..61
                  property_key 62..66
                expr 69..70
                  literal 69..70
                    integer_literal 69..70
  EOI 70..70
)"},
    {"MATCH (n) OPTIONAL MATCH (n)-[r]->() WHERE r.w > 1 DETACH DELETE r",
     R"(statement 0..66
  union_stmt 0..66
    single_stmt 0..66
      delete_stmt 0..66
        pattern_list 6..10
          pattern_item 6..10
            pattern 6..10
              node_pattern 6..9
                ident 7..8
        optional_match_clause 10..51
          pattern_list 25..37
            pattern_item 25..36
              pattern 25..36
                node_pattern 25..28
                  ident 26..27
                rel_pattern 28..34
                  rel_right 28..34
                    rel_detail 30..31
                      ident 30..31
                node_pattern 34..36
          where_clause 37..51
            bool_expr 43..51
              expr 43..51
                cmp_or_value 43..51
                  property_access 43..46
                    ident 43..44
                    property_key 45..46
                  comp_suffix 47..51
                    comp_op 47..48
                    literal 49..50
                      integer_literal 49..50
        detach_keyword 51..57
        delete_expr_list 65..66
          expr 65..66
            variable 65..66
              ident 65..66
  EOI 66..66
)"},
    {"CALL db.counts() YIELD a AS b, c RETURN b",
     R"(statement 0..41
  union_stmt 0..41
    single_stmt 0..41
      call_stmt 0..41
        procedure_name 5..14
        yield_clause 17..33
          yield_items 23..33
            yield_item 23..29
              ident 23..24
              ident 28..29
            yield_item 31..33
              ident 31..32
        return_clause 33..41
          return_items 40..41
            return_item 40..41
              expr 40..41
                variable 40..41
                  ident 40..41
  EOI 41..41
)"},
    {"DROP INDEX ON :Person(name, age)",
     R"(statement 0..32
  union_stmt 0..32
    single_stmt 0..32
      drop_index_stmt 0..32
        symbolic_name 15..21
        ident 22..26
        ident 28..31
  EOI 32..32
)"},
    {"EXPLAIN MATCH (n) RETURN n",
     R"(statement 0..26
  union_stmt 0..26
    single_stmt 0..26
      explain_stmt 0..26
        match_stmt 8..26
          match_part 8..18
            pattern_list 14..18
              pattern_item 14..18
                pattern 14..18
                  node_pattern 14..17
                    ident 15..16
          return_clause 18..26
            return_items 25..26
              return_item 25..26
                expr 25..26
                  variable 25..26
                    ident 25..26
  EOI 26..26
)"},
    {"MATCH (n) SET n.x = 1 WITH n RETURN n",
     R"(statement 0..37
  union_stmt 0..37
    single_stmt 0..37
      multi_clause_stmt 0..37
        multi_match_clause 0..10
          pattern_list 6..10
            pattern_item 6..10
              pattern 6..10
                node_pattern 6..9
                  ident 7..8
        multi_set_clause 10..22
          assignment_list 14..22
            set_item 14..22
              assignment 14..22
                property_access 14..17
                  ident 14..15
                  property_key 16..17
                expr 20..22
                  literal 20..21
                    integer_literal 20..21
        with_clause 22..29
          return_items 27..29
            return_item 27..29
              expr 27..29
                variable 27..28
                  ident 27..28
        return_clause 29..37
          return_items 36..37
            return_item 36..37
              expr 36..37
                variable 36..37
                  ident 36..37
  EOI 37..37
)"},
    {"MATCH (n) REMOVE n.x, n:A:B",
     R"(statement 0..27
  union_stmt 0..27
    single_stmt 0..27
      remove_stmt 0..27
        pattern_list 6..10
          pattern_item 6..10
            pattern 6..10
              node_pattern 6..9
                ident 7..8
        remove_item_list 17..27
          remove_item 17..20
            remove_property 17..20
              property_access 17..20
                ident 17..18
                property_key 19..20
          remove_item 22..27
            remove_label 22..27
              ident 22..23
              label_spec 23..27
                symbolic_name 24..25
                symbolic_name 26..27
  EOI 27..27
)"},
    {"MATCH (n) SET (n).x = 1, n:A, n += $m",
     R"(statement 0..37
  union_stmt 0..37
    single_stmt 0..37
      set_stmt 0..37
        pattern_list 6..10
          pattern_item 6..10
            pattern 6..10
              node_pattern 6..9
                ident 7..8
        assignment_list 14..37
          set_item 14..23
            assignment 14..23
              expr_property_access 14..19
                expr 15..16
                  variable 15..16
                    ident 15..16
                property_key 18..19
              expr 22..23
                literal 22..23
                  integer_literal 22..23
          set_item 25..28
            set_label 25..28
              ident 25..26
              label_spec 26..28
                symbolic_name 27..28
          set_item 30..37
            set_map_merge 30..37
              ident 30..31
              expr 35..37
                parameter 35..37
                  param_name 36..37
  EOI 37..37
)"},
    {"MATCH p = shortestPath((a)-[*]-(b)) RETURN p",
     R"(statement 0..44
  union_stmt 0..44
    single_stmt 0..44
      match_stmt 0..44
        match_part 0..36
          pattern_list 6..36
            pattern_item 6..35
              path_pattern 6..35
                ident 6..7
                shortest_path_fn 10..35
                  pattern 23..34
                    node_pattern 23..26
                      ident 24..25
                    rel_pattern 26..31
                      rel_undirected 26..31
                        rel_detail 28..29
                          var_length 28..29
                    node_pattern 31..34
                      ident 32..33
        return_clause 36..44
          return_items 43..44
            return_item 43..44
              expr 43..44
                variable 43..44
                  ident 43..44
  EOI 44..44
)"},
    {"MATCH (a)<-[r:KNOWS|:LIKES*1..3 {w: 1}]->(b) RETURN a",
     R"(statement 0..53
  union_stmt 0..53
    single_stmt 0..53
      match_stmt 0..53
        match_part 0..45
          pattern_list 6..45
            pattern_item 6..44
              pattern 6..44
                node_pattern 6..9
                  ident 7..8
                rel_pattern 9..41
                  rel_both 9..41
                    rel_detail 12..38
                      ident 12..13
                      rel_type_spec 13..26
                        symbolic_name 14..19
                        symbolic_name 21..26
                      var_length 26..38
                        int_range 27..31
                          integer 27..28
                          integer 30..31
                        property_map 32..38
                          property_pair 33..37
                            property_key 33..34
                            expr 36..37
                              literal 36..37
                                integer_literal 36..37
                node_pattern 41..44
                  ident 42..43
        return_clause 45..53
          return_items 52..53
            return_item 52..53
              expr 52..53
                variable 52..53
                  ident 52..53
  EOI 53..53
)"},
    {"MATCH (a)-[*..3]-(b)<-[* 2]-(c) RETURN a",
     R"(statement 0..40
  union_stmt 0..40
    single_stmt 0..40
      match_stmt 0..40
        match_part 0..32
          pattern_list 6..32
            pattern_item 6..31
              pattern 6..31
                node_pattern 6..9
                  ident 7..8
                rel_pattern 9..17
                  rel_undirected 9..17
                    rel_detail 11..15
                      var_length 11..15
                        int_range 12..15
                          integer 14..15
                node_pattern 17..20
                  ident 18..19
                rel_pattern 20..28
                  rel_left 20..28
                    rel_detail 23..26
                      var_length 23..26
                        fixed_length 25..26
                          integer 25..26
                node_pattern 28..31
                  ident 29..30
        return_clause 32..40
          return_items 39..40
            return_item 39..40
              expr 39..40
                variable 39..40
                  ident 39..40
  EOI 40..40
)"},
    {"RETURN a IS NOT NULL, b IN [1], c STARTS WITH 'x', d =~ \"r\"",
     R"(statement 0..59
  union_stmt 0..59
    single_stmt 0..59
      return_stmt 0..59
        return_clause 0..59
          return_items 7..59
            return_item 7..20
              expr 7..20
                predicate_expr 7..20
                  variable 7..8
                    ident 7..8
                  is_not_null_suffix 9..20
                    is_kw 9..11
                    not_kw 12..15
                    null_kw 16..20
            return_item 22..30
              expr 22..30
                predicate_expr 22..30
                  variable 22..23
                    ident 22..23
                  in_suffix 24..30
                    in_kw 24..26
                    list_literal 27..30
                      expr 28..29
                        literal 28..29
                          integer_literal 28..29
            return_item 32..49
              expr 32..49
                predicate_expr 32..49
                  variable 32..33
                    ident 32..33
                  string_pred_suffix 34..49
                    string_pred_op 34..45
                      starts_with_op 34..45
                    literal 46..49
                      string_literal 46..49
                        single_quoted_string 46..49
                          string_inner_sq 47..48
            return_item 51..59
              expr 51..59
                predicate_expr 51..59
                  variable 51..52
                    ident 51..52
                  string_pred_suffix 53..59
                    string_pred_op 53..55
                      regex_match_op 53..55
                    literal 56..59
                      string_literal 56..59
                        double_quoted_string 56..59
                          string_inner_dq 57..58
  EOI 59..59
)"},
    {"RETURN CASE x WHEN 1 THEN 'one' ELSE 2 END",
     R"(statement 0..42
  union_stmt 0..42
    single_stmt 0..42
      return_stmt 0..42
        return_clause 0..42
          return_items 7..42
            return_item 7..42
              expr 7..42
                case_expr 7..42
                  case_operand 12..14
                    expr 12..14
                      variable 12..13
                        ident 12..13
                  case_when_clause 14..32
                    expr 19..21
                      literal 19..20
                        integer_literal 19..20
                    expr 26..32
                      literal 26..31
                        string_literal 26..31
                          single_quoted_string 26..31
                            string_inner_sq 27..30
                  case_else_clause 32..39
                    expr 37..39
                      literal 37..38
                        integer_literal 37..38
  EOI 42..42
)"},
    {"RETURN -x ^ 2, a - b - c",
     R"(statement 0..24
  union_stmt 0..24
    single_stmt 0..24
      return_stmt 0..24
        return_clause 0..24
          return_items 7..24
            return_item 7..13
              expr 7..13
                exp_expr 7..13
                  unary_minus_expr 7..10
                    variable 8..9
                      ident 8..9
                  exp_op 10..11
                  literal 12..13
                    integer_literal 12..13
            return_item 15..24
              expr 15..24
                add_expr 15..24
                  variable 15..16
                    ident 15..16
                  add_op 17..18
                  variable 19..20
                    ident 19..20
                  add_op 21..22
                  variable 23..24
                    ident 23..24
  EOI 24..24
)"},
    {"RETURN n.a.b[0][1..2], l[..2], l[1..]",
     R"(statement 0..37
  union_stmt 0..37
    single_stmt 0..37
      return_stmt 0..37
        return_clause 0..37
          return_items 7..37
            return_item 7..21
              expr 7..21
                atom_expr 7..21
                  property_access 7..10
                    ident 7..8
                    property_key 9..10
                  dot_access 10..12
                    property_key 11..12
                  subscript 12..15
                    subscript_inner 13..14
                      expr 13..14
                        literal 13..14
                          integer_literal 13..14
                  subscript 15..21
                    subscript_inner 16..20
                      slice_full 16..20
                        expr 16..17
                          literal 16..17
                            integer_literal 16..17
                        expr 19..20
                          literal 19..20
                            integer_literal 19..20
            return_item 23..29
              expr 23..29
                atom_expr 23..29
                  variable 23..24
                    ident 23..24
                  subscript 24..29
                    subscript_inner 25..28
                      slice_to 25..28
                        expr 27..28
                          literal 27..28
                            integer_literal 27..28
            return_item 31..37
              expr 31..37
                atom_expr 31..37
                  variable 31..32
                    ident 31..32
                  subscript 32..37
                    subscript_inner 33..36
                      slice_from 33..36
                        expr 33..34
                          literal 33..34
                            integer_literal 33..34
  EOI 37..37
)"},
    {"RETURN any(x IN l WHERE x > 1), [x IN l WHERE x | x], [p = (a)-->(b) | p]",
     R"(statement 0..73
  union_stmt 0..73
    single_stmt 0..73
      return_stmt 0..73
        return_clause 0..73
          return_items 7..73
            return_item 7..30
              expr 7..30
                quantifier_expr 7..30
                  quantifier_name 7..10
                  ident 11..12
                  in_kw 13..15
                  expr 16..18
                    variable 16..17
                      ident 16..17
                  where_clause 18..29
                    bool_expr 24..29
                      expr 24..29
                        cmp_or_value 24..29
                          variable 24..25
                            ident 24..25
                          comp_suffix 26..29
                            comp_op 26..27
                            literal 28..29
                              integer_literal 28..29
            return_item 32..52
              expr 32..52
                list_comprehension 32..52
                  ident 33..34
                  expr 38..40
                    variable 38..39
                      ident 38..39
                  list_comp_where 40..48
                    bool_expr 46..48
                      expr 46..48
                        variable 46..47
                          ident 46..47
                  list_comp_map 48..51
                    expr 50..51
                      variable 50..51
                        ident 50..51
            return_item 54..73
              expr 54..73
                pattern_comprehension 54..73
                  ident 55..56
                  pattern 59..68
                    node_pattern 59..62
                      ident 60..61
                    rel_pattern 62..65
                      rel_right_bare 62..65
                    node_pattern 65..68
                      ident 66..67
                  expr 71..72
                    variable 71..72
                      ident 71..72
  EOI 73..73
)"},
    {"RETURN {a: 1, `b`: []}, date.truncate('d'), count(DISTINCT x), f(*)",
     R"(statement 0..67
  union_stmt 0..67
    single_stmt 0..67
      return_stmt 0..67
        return_clause 0..67
          return_items 7..67
            return_item 7..22
              expr 7..22
                map_literal 7..22
                  map_pair 8..12
                    map_key 8..9
                    expr 11..12
                      literal 11..12
                        integer_literal 11..12
                  map_pair 14..21
                    map_key 14..17
                    expr 19..21
                      list_literal 19..21
            return_item 24..42
              expr 24..42
                dotted_function_call 24..42
                  dotted_function_name 24..37
                  function_args 38..41
                    expr_list 38..41
                      expr 38..41
                        literal 38..41
                          string_literal 38..41
                            single_quoted_string 38..41
                              string_inner_sq 39..40
            return_item 44..61
              expr 44..61
                function_call 44..61
                  function_name 44..49
                  function_args 50..60
                    distinct_keyword 50..58
                    expr_list 59..60
                      expr 59..60
                        variable 59..60
                          ident 59..60
            return_item 63..67
              expr 63..67
                unknown_function_call 63..67
                  plain_ident 63..64
                  function_args 65..66
                    star 65..66
  EOI 67..67
)"},
    {"RETURN EXISTS { MATCH (a) WITH a MATCH (b) RETURN b }, EXISTS { (a)--(b) }",
     R"(statement 0..74
  union_stmt 0..74
    single_stmt 0..74
      return_stmt 0..74
        return_clause 0..74
          return_items 7..74
            return_item 7..53
              expr 7..53
                exists_full_subquery 7..53
                  pattern_list 22..26
                    pattern_item 22..26
                      pattern 22..26
                        node_pattern 22..25
                          ident 23..24
                  with_clause 26..33
                    return_items 31..33
                      return_item 31..33
                        expr 31..33
                          variable 31..32
                            ident 31..32
                  pattern_list 39..43
                    pattern_item 39..43
                      pattern 39..43
                        node_pattern 39..42
                          ident 40..41
                  return_clause 43..52
                    return_items 50..52
                      return_item 50..52
                        expr 50..52
                          variable 50..51
                            ident 50..51
            return_item 55..74
              expr 55..74
                exists_subquery 55..74
                  pattern_list 64..73
                    pattern_item 64..72
                      pattern 64..72
                        node_pattern 64..67
                          ident 65..66
                        rel_pattern 67..69
                          rel_undirected_bare 67..69
                        node_pattern 69..72
                          ident 70..71
  EOI 74..74
)"},
    {"RETURN NOT NOT a AND b XOR c",
     R"(statement 0..28
  union_stmt 0..28
    single_stmt 0..28
      return_stmt 0..28
        return_clause 0..28
          return_items 7..28
            return_item 7..28
              expr 7..28
                xor_term 7..28
                  bool_term 7..23
                    bool_factor 7..17
                      not_op 7..10
                      not_op 11..14
                      variable 15..16
                        ident 15..16
                    and_op 17..20
                    variable 21..22
                      ident 21..22
                  xor_op 23..26
                  variable 27..28
                    ident 27..28
  EOI 28..28
)"},
    {"RETURN 'a\\'b', \"\", true, null, -0x1F, 1.5e3, .5",
     R"(statement 0..47
  union_stmt 0..47
    single_stmt 0..47
      return_stmt 0..47
        return_clause 0..47
          return_items 7..47
            return_item 7..13
              expr 7..13
                literal 7..13
                  string_literal 7..13
                    single_quoted_string 7..13
                      string_inner_sq 8..12
            return_item 15..17
              expr 15..17
                literal 15..17
                  string_literal 15..17
                    double_quoted_string 15..17
                      string_inner_dq 16..16
            return_item 19..23
              expr 19..23
                literal 19..23
                  bool_literal 19..23
            return_item 25..29
              expr 25..29
                literal 25..29
                  null_literal 25..29
            return_item 31..36
              expr 31..36
                literal 31..36
                  integer_literal 31..36
            return_item 38..43
              expr 38..43
                literal 38..43
                  float_literal 38..43
            return_item 45..47
              expr 45..47
                literal 45..47
                  float_literal 45..47
  EOI 47..47
)"},
};

// Where trailing blanks land depends on what came before them. In "MATCH (a)   RETURN a" the
// pattern has no relationship, and pattern runs on to 12, past the end of node_pattern at 9. In
// "MATCH (a)-->(b)   RETURN a" pattern stops at 15, right after the second node, and only
// pattern_list takes the blanks up to 18. So the text of a node may end in blanks or comments;
// code that needs the bare name should read an inner node such as ident.
TEST(GrammarTrees, StatementForms) {
    // The cases also pin which statement node a query gets, which its first clause does not
    // settle. "MATCH (n) SET (n).x = 1, n:A, n += $m" is a set_stmt with the pattern_list directly
    // below it, whereas "MATCH (n) SET n.x = 1 WITH n RETURN n" is a multi_clause_stmt, with the
    // pattern inside multi_match_clause and the assignment inside multi_set_clause. UNWIND shows
    // the same split between unwind_stmt and multi_unwind_clause. Code that gathers patterns or
    // assignments has to handle both shapes.
    for (const DumpCase& c : kStatementCases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run can report several cases. The
        // trace ties each report to its query and ends with the iteration.
        SCOPED_TRACE(c.query);
        // If a query stops parsing, compact_dump returns a summary such as "fail 7
        // [node_pattern]", and the comparison shows that text in place of a tree. Two cases guard
        // against trusting letters alone. "RETURN n ASC" parses as an alias: AS at 9..11, then the
        // name C at 11..12, since nothing asks for a blank after AS. In the UNION case, union_op
        // 9..32 includes the comment "// install notes", so its text contains the letters "all"
        // although the query has no ALL keyword.
        EXPECT_EQ(compact_dump(Rule::statement, c.query), c.dump);
    }
}

// Uses full_dump to pin what the compact cases hide: a lone operand still passes through the
// eleven links from xor_term down to atom_expr, one node each, before variable and ident appear.
// The second dump starts at expr and covers only 0..5 of the nine characters in "b[0] AS x", as
// that rule does not ask for the end of the input. Its subscript holds an expr of its own, so the
// whole ladder appears again inside the brackets, this time around the 0 at 2..3.
TEST(GrammarTrees, ExpressionLadderInFull) {
    // The three blanks after b lie at 13..16. The ident and variable end at 13, while atom_expr
    // and the ten links above it run on to 16, where the second or_op begins. The blank after each
    // OR, at 11..12 and 18..19, lies in none of expr's children: or_op ends before it and the next
    // xor_term starts after it. The last branch reads 19..20 on each level because nothing follows
    // c.
    EXPECT_EQ(full_dump(Rule::statement, "RETURN a OR b   OR c"), R"(statement 0..20
  union_stmt 0..20
    single_stmt 0..20
      return_stmt 0..20
        return_clause 0..20
          return_items 7..20
            return_item 7..20
              expr 7..20
                xor_term 7..9
                  bool_term 7..9
                    bool_factor 7..9
                      bool_primary 7..9
                        cmp_or_value 7..9
                          predicate_expr 7..9
                            cmp_primary 7..9
                              add_expr 7..9
                                mul_expr 7..9
                                  exp_expr 7..9
                                    atom_expr 7..9
                                      variable 7..8
                                        ident 7..8
                or_op 9..11
                xor_term 12..16
                  bool_term 12..16
                    bool_factor 12..16
                      bool_primary 12..16
                        cmp_or_value 12..16
                          predicate_expr 12..16
                            cmp_primary 12..16
                              add_expr 12..16
                                mul_expr 12..16
                                  exp_expr 12..16
                                    atom_expr 12..16
                                      variable 12..13
                                        ident 12..13
                or_op 16..18
                xor_term 19..20
                  bool_term 19..20
                    bool_factor 19..20
                      bool_primary 19..20
                        cmp_or_value 19..20
                          predicate_expr 19..20
                            cmp_primary 19..20
                              add_expr 19..20
                                mul_expr 19..20
                                  exp_expr 19..20
                                    atom_expr 19..20
                                      variable 19..20
                                        ident 19..20
  EOI 20..20
)");
    // A subscript ends its atom_expr at the bracket; the blank after it belongs to the exp_expr above.
    EXPECT_EQ(full_dump(Rule::expr, "b[0] AS x"), R"(expr 0..5
  xor_term 0..5
    bool_term 0..5
      bool_factor 0..5
        bool_primary 0..5
          cmp_or_value 0..5
            predicate_expr 0..5
              cmp_primary 0..5
                add_expr 0..5
                  mul_expr 0..5
                    exp_expr 0..5
                      atom_expr 0..4
                        variable 0..1
                          ident 0..1
                        subscript 1..4
                          subscript_inner 2..3
                            expr 2..3
                              xor_term 2..3
                                bool_term 2..3
                                  bool_factor 2..3
                                    bool_primary 2..3
                                      cmp_or_value 2..3
                                        predicate_expr 2..3
                                          cmp_primary 2..3
                                            add_expr 2..3
                                              mul_expr 2..3
                                                exp_expr 2..3
                                                  atom_expr 2..3
                                                    literal 2..3
                                                      integer_literal 2..3
)");
}

// Repeated operators do not nest. "a OR b OR c" gives one expr whose children alternate between
// operand and operator, so a consumer has to fold them itself and choose the grouping. The compact
// cases show the same for "a - b - c", where one add_expr holds three variables and two add_op
// nodes; there the order of folding changes the result, as 5 - 2 - 1 is 2 from the left but 4 from
// the right.
TEST(GrammarTrees, OperatorChainIsOneFlatNode) {
    // Starts at return_clause, which keeps the tree small: none of the statement nodes from the
    // cases above stand over the expression. The outcome is held in a local because success and
    // the ParseNode below both refer into it, so it has to outlive them.
    GrammarOutcome outcome = parse_rule(Rule::return_clause, "RETURN a OR b OR c");
    // An ASSERT rather than an EXPECT: after a failed parse there would be no tree to walk, and
    // the std::get on the next line would throw instead of giving a readable failure.
    ASSERT_TRUE(std::holds_alternative<ParseSuccess>(outcome));
    // A reference, not a copy, so the address of success.tree taken below is that of the tree
    // inside outcome.
    const ParseSuccess& success = std::get<ParseSuccess>(outcome);
    // Walks the stored nodes by number from 0 up to the first expr. Each stored node keeps its
    // rule as a raw number, hence the cast before the comparison. The search ends only on a match,
    // so the query above must keep an expression in it; this one has a single expr, which makes
    // the first hit the wanted node.
    std::uint32_t index = 0;
    while (static_cast<Rule>(success.tree.node(index).rule) != Rule::expr) ++index;
    // Made from the tree's address and the node's number, the same pair that the test on the
    // hand-built tree uses with number 0 to get the root.
    ParseNode expr(&success.tree, index);
    // "RETURN " takes the first seven characters, so the expression starts at 7.
    EXPECT_EQ(expr.start(), 7U);
    // The whole query is 18 characters long and ends in c, so the expr reaches the end of the
    // input with no trailing blanks to take in.
    EXPECT_EQ(expr.end(), 18U);
    // Gathers the children into one string, so a single comparison checks their number, order,
    // rules and offsets together, and a mismatch prints the complete list.
    std::string children;
    // Visits direct children only. The ladder links and variables below each xor_term do not
    // appear, which is what makes the result show whether the chain is flat.
    for (ParseNode child : expr.children()) {
        children += fmt::format("{} {}..{};", child.rule(), child.start(), child.end());
    }
    // Each operand takes the blank that follows it, so xor_term is 7..9 for the one letter a,
    // while or_op covers just the two letters of OR. The blanks after OR, at 11..12 and 16..17,
    // fall between children and belong to expr alone. Joining the children's texts would therefore
    // not give back the full expression; for that, take the text of expr itself.
    EXPECT_EQ(children, "xor_term 7..9;or_op 9..11;xor_term 12..14;or_op 14..16;xor_term 17..18;");
}

// Runs from start rules other than `statement`: how far each rule reads.
TEST(GrammarTrees, StartRulesReadAsFarAsTheyCan) {
    // One rule run on its own. A match may stop before the end of the text, which the dumps of
    // whole statements above can't show, since those have to reach EOI.
    struct Case {
        // Must be a rule that makes a node: parse_rule throws an InternalError when asked to start
        // from a silent one such as atom_primary.
        Rule start;
        // Read the escapes twice, once for C++ and once for the grammar. The source "'ab\\\\' x"
        // is the text 'ab\\' x, where the second backslash is escaped and the quote closes the
        // string, so six characters match. The source "'ab\\'" is the text 'ab\', where the
        // backslash takes the quote with it, so no closing quote is left and the rule fails at 0.
        // Doubling a quote is no escape: 'it''s' ends after 'it', at 4.
        std::string_view text;
        // The summary in the form outcome_summary writes. An "ok" does not mean that the text was
        // used up: "(a)->(b)" gives "ok 3" because the pattern rule is content with "(a)" and
        // leaves the rest. A caller that needs the whole text has to compare the end offset with
        // the length. Blanks can count towards the end as well, as in "CREATE (n) LIMIT 1", where
        // the match is ten characters plus the blank and ends at 11.
        std::string_view want;
    };
    // The clause cases fix order and repetition. SKIP after LIMIT is not read, so "CREATE (n)
    // RETURN n LIMIT 2 SKIP 1" ends at 28, just before SKIP; ORDER BY after WHERE is left over in
    // the same way, at 19. MERGE reads one ON CREATE and stops at 32 before the second. A comma
    // with nothing after it is given back: "RETURN a, " ends at 8, before the comma. Keywords need
    // no blank around them, so "RETURNn" and "DETACHDELETE n" are read in full, and "DESCEND"
    // matches as DESC and ends at 4.
    const Case cases[] = {
        {Rule::create_stmt, "CREATE (n) LIMIT 1", "ok 11"},
        {Rule::create_stmt, "CREATE (n) RETURN n LIMIT 2 SKIP 1", "ok 28"},
        {Rule::create_stmt, "CREATE p = (a)-[:R]->(b)", "fail 7 [node_pattern]"},
        {Rule::sort_direction, "DESCEND", "ok 4"},
        {Rule::sort_direction, "ascending", "ok 9"},
        {Rule::return_clause, "RETURN distinctive", "ok 18"},
        {Rule::return_clause, "RETURN a, ", "ok 8"},
        {Rule::return_clause, "RETURNn", "ok 7"},
        {Rule::merge_stmt, "MERGE (n) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2", "ok 32"},
        {Rule::merge_stmt, "MERGE (n) ON CREATE n.a = 1", "ok 10"},
        {Rule::merge_stmt, "MERGE (a), (b)", "ok 9"},
        {Rule::match_create_stmt, "MATCH (a) CREATE (b) CREATE (c)", "ok 21"},
        {Rule::delete_stmt, "MATCH (n) DETACHDELETE n", "ok 24"},
        {Rule::set_stmt, "MATCH (n) SET n.x = 1,", "ok 21"},
        {Rule::remove_stmt, "MATCH (n) REMOVE n.x WITH n RETURN n", "ok 21"},
        {Rule::set_item, "n.a.b = 1", "fail 1 [label_spec]"},
        {Rule::set_item, "n.x += 1", "fail 1 [label_spec]"},
        {Rule::remove_item, "(n).x", "fail 0 [remove_item]"},
        {Rule::with_clause, "WITH x WHERE x > 0 ORDER BY x", "ok 19"},
        {Rule::pattern, "(a)--> (b)", "ok 10"},
        {Rule::pattern, "(a)->(b)", "ok 3"},
        {Rule::pattern, "(a)--->(b)", "ok 3"},
        {Rule::pattern, "(a)- ->(b)", "ok 3"},
        {Rule::pattern, "(a)-r->(b)", "ok 3"},
        {Rule::pattern, "(a)-[r] ->(b)", "ok 3"},
        {Rule::ident_list, "a, `b c`", "ok 8"},
        {Rule::in_expr, "a IN b", "ok 6"},
        {Rule::property_assignment_list, "n.a = 1, (m).b = 2", "ok 18"},
        {Rule::expr, "n.kind:Person", "ok 6"},
        {Rule::expr, "1.e3", "ok 4"},
        {Rule::expr, "2-1", "ok 3"},
        {Rule::literal, "1.", "ok 1"},
        {Rule::literal, "0x", "ok 1"},
        {Rule::literal, "0o8", "ok 1"},
        {Rule::literal, "0x 1F", "ok 1"},
        {Rule::literal, "- 5", "fail 0 [literal]"},
        {Rule::integer, "007", "ok 3"},
        {Rule::integer, "0x1", "ok 1"},
        {Rule::integer, "-1", "fail 0 [integer]"},
        {Rule::parameter, "$1abc", "ok 2"},
        {Rule::parameter, "$ match", "ok 7"},
        {Rule::string_literal, "'a\\'b'", "ok 6"},
        {Rule::string_literal, "'ab\\\\' x", "ok 6"},
        {Rule::string_literal, "'ab\\'", "fail 0 [string_literal]"},
        {Rule::string_literal, "'line\nbreak'", "ok 12"},
        {Rule::string_literal, "'it''s'", "ok 4"},
    };
    // The number cases show how a prefix without digits falls back. "0x", "0o8" and "0x 1F" each
    // match only the leading 0 and end at 1, and "1." gives the 1 without its dot. The literal
    // rule takes no blank between sign and digits, so "- 5" fails at 0, although the corpus has
    // the same text inside a RETURN. The integer rule takes no sign at all and fails on "-1",
    // whereas a literal may include it: -0x1F is one integer_literal in the dumps above.
    for (const Case& c : cases) {
        // Shows the text only; the start rule is not part of the trace, so look up the text in the
        // table to find which rule ran.
        SCOPED_TRACE(c.text);
        // The namespace is spelled out because only compact_dump and full_dump have using
        // declarations in this file. This picks the overload that parses first, with memoize left
        // at its default of true. Failures are compared by offset and expected rules: "n.x += 1"
        // as a set_item must fail at 1, right after n, and name label_spec, so a change in how
        // failures are reported shows up here even if the same texts still match.
        EXPECT_EQ(grammar_test::outcome_summary(c.start, c.text), c.want);
    }
}

// Checks the way back from dump to tree, for shapes that the parser does not produce. The same
// text stands among the cases above, where merge_stmt stops at 32, before the second ON CREATE.
// Here the root spans 0..53 and holds both clauses, so code that walks such trees can be tested on
// input it would never get from a query.
TEST(GrammarTrees, HandBuiltTreeFromDump) {
    // Two ON CREATE clauses in one MERGE: no query yields this tree, a consumer may still need it.
    std::string_view query = "MERGE (n) ON CREATE SET n.a = 1 ON CREATE SET n.b = 2";
    // The offsets have to fit the query. The first clause starts at 10, its fourteen characters
    // "ON CREATE SET " put the assignment_list at 24, and "n.a = 1" with the blank after it ends
    // at 32. The second clause starts there, its list at 46, and it ends at 53, the query's
    // length. The assignment_list nodes are left without children, so a hand-written dump need
    // only go as deep as the test looks.
    std::string_view dump = R"(merge_stmt 0..53
  pattern_item 6..10
    pattern 6..10
      node_pattern 6..9
        ident 7..8
  on_create_clause 10..32
    assignment_list 24..32
  on_create_clause 32..53
    assignment_list 46..53
)";
    // Query and dump are both needed: the dump gives rules, nesting and offsets but no text, and
    // the text check at the end of this test reads words from the query.
    ParseTree tree = tree_from_dump(query, dump);
    // Dumping the tree again must give the same characters, which shows that the reader lost no
    // node, offset or level. The dump has to be in the full form, as dump_tree leaves out no
    // ladder links.
    EXPECT_EQ(dump_tree(tree), dump);
    // Node 0 is the root, here the merge_stmt from the dump's first line.
    ParseNode root(&tree, 0);
    std::string rules;
    // The name is turned into a std::string first, as a string_view and a literal can't be joined
    // with +.
    for (ParseNode child : root.children()) rules += std::string(rule_name(child.rule())) + ";";
    // Two children with the same rule stay separate and keep the order of the dump. The nested
    // pattern, node_pattern and ident are absent from the list, since the walk covers only the
    // root's direct children.
    EXPECT_EQ(rules, "pattern_item;on_create_clause;on_create_clause;");
    // With two children of the same rule, find_child gives the first, which starts at 10 and not
    // at 32. Code that must see both clauses has to loop over children() instead. The result is
    // read without a test for being empty, which relies on the dump having such a child.
    EXPECT_EQ(root.find_child(Rule::on_create_clause)->start(), 10U);
    // A rule with no matching child gives an empty result rather than an error, so callers have to
    // test it before use.
    EXPECT_FALSE(root.find_child(Rule::on_match_clause).has_value());
    // The second child is the first ON CREATE clause, 10..32. Its text is the 22 characters cut
    // from the query at those offsets, with the blank before the next ON still at the end. A
    // consumer that compares or prints the text of a clause has to expect such trailing blanks,
    // just as with trees that come from the parser.
    EXPECT_EQ((*std::next(root.children().begin())).text(), "ON CREATE SET n.a = 1 ");
}

}  // namespace
}  // namespace quillmere::cypher::parser
