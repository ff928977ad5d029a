// One pass over a stored node record, for readers that decode only part of it: the label field and each entry of
// the property map are handed to the caller, which reads or skips the item in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "storage/encoding/entity_codec.h"
#include "storage/encoding/failure.h"
#include "storage/encoding/reader.h"
#include "types/result.h"

namespace quillmere::cypher::executor {

// Calls `on_labels(reader)` at the record's label field and `on_property(key, reader)` at each property entry;
// each must read or skip exactly that item and return a Status. Any failure, the callbacks' included, comes back
// as the coder's error for the record.
template <class OnLabels, class OnProperty>
Status walk_node_record(std::span<const std::uint8_t> bytes, OnLabels&& on_labels, OnProperty&& on_property) {
    namespace enc = storage::encoding;
    const auto failed = [](const types::GraphError& error) -> Status { return enc::coder_failure(error); };
    enc::Reader reader(bytes);
    Result<enc::RecordCursor> opened = enc::RecordCursor::open(reader, enc::kNodeRecordShape);
    if (!opened.ok()) return failed(opened.error());
    enc::RecordCursor cursor = std::move(opened).value();
    while (true) {
        Result<std::optional<std::size_t>> field = cursor.next_field(reader);
        if (!field.ok()) return failed(field.error());
        if (!field.value()) return ok_status();
        if (*field.value() == 0) {
            if (Status read = on_labels(reader); !read.ok()) return failed(read.error());
            continue;
        }
        Result<enc::Head> head = reader.read_head();
        if (!head.ok()) return failed(head.error());
        if (head.value().family != enc::Family::Map) return failed(reader.invalid_type(head.value(), "a map"));
        if (Status entered = reader.enter(); !entered.ok()) return failed(entered.error());
        for (std::uint32_t entry = 0; entry < head.value().length; ++entry) {
            Result<std::string_view> key = reader.read_text();
            if (!key.ok()) return failed(key.error());
            if (Status read = on_property(key.value(), reader); !read.ok()) return failed(read.error());
        }
        reader.leave();
    }
}

}  // namespace quillmere::cypher::executor
