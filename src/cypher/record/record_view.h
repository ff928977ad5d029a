// RecordView: the read-only face of one row that the expression evaluator and the entity rebuilder see. The
// executor's slot rows implement it (SlotView), as do the few rows an operator builds over another.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cypher/record/key_buffer.h"
#include "types/value.h"

namespace quillmere::cypher::record {
class RecordSchema;
}  // namespace quillmere::cypher::record

namespace quillmere::cypher::record {

// A borrowed callback over (column name, value): a function pointer and the callable's address, so visiting
// a row allocates nothing. Valid only while the callable it was built from lives; build it at the call site.
class FieldVisitor {
  public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FieldVisitor> &&
                 std::is_invocable_v<F&, std::string_view, const types::Value&>)
    FieldVisitor(F&& callable)  // NOLINT: implicit on purpose, so a lambda can be passed directly
        : target_(static_cast<void*>(&callable)),
          call_([](void* target, std::string_view name, const types::Value& value) {
              (*static_cast<std::remove_reference_t<F>*>(target))(name, value);
          }) {}

    void operator()(std::string_view name, const types::Value& value) const { call_(target_, name, value); }

  private:
    void* target_;
    void (*call_)(void*, std::string_view, const types::Value&);
};

class RecordView {
  public:
    virtual ~RecordView() = default;

    // The value stored under `name`, or nullptr when the row has no such column. The pointer stays valid until
    // the row is next changed. Never fails.
    virtual const types::Value* get(std::string_view name) const = 0;

    // False only where the row surely holds no flattened field of `variable` ("variable.anything"), so a
    // reader of several such fields may skip them all.
    virtual bool may_hold_fields(std::string_view variable) const {
        (void)variable;
        return true;
    }

    // The value under `variable` + "." + `key` (a flattened entity field such as "n.__id"), or nullptr; as get.
    virtual const types::Value* get_field(std::string_view variable, std::string_view key) const {
        const record::KeyBuffer name(variable, key);
        return get(name.view());
    }

    // Calls `visit` once per (column name, value), in the row's column order. The row must not be changed from
    // inside the callback. Never fails.
    virtual void for_each_field(FieldVisitor visit) const = 0;

    // The layout and values of the slot record this row shows as it is, so a reader of many rows of one layout
    // can address them by slot; nothing for a row that shows some other way. Both stay valid as get's pointers.
    struct Slots {
        const record::RecordSchema* schema;
        const std::vector<types::Value>* values;
    };
    virtual std::optional<Slots> slots() const { return std::nullopt; }
};

}  // namespace quillmere::cypher::record
