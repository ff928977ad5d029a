// The byte form of an adjacency value: a list of node ids written as unsigned LEB128 varints of their
// differences (modulo 2^64) from the previous id, the first from 0. The ids 1, 2, 300 are 01 01 AA 02.
// These live in `storage::encoding` with the rest of the stored-byte coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmere::storage::encoding {

// Encodes the ids in the order given (callers keep them ascending and unique, which keeps the deltas small).
std::vector<std::uint8_t> encode_id_list(std::span<const std::uint64_t> ids);

// Decodes an id list. Never fails: a varint cut off by the end of the bytes is dropped with everything after
// it. A varint longer than ten bytes, or whose tenth byte carries bits above the 64th, ends the list there.
std::vector<std::uint64_t> decode_id_list(std::span<const std::uint8_t> bytes);

// The same into `out` (cleared first), whose capacity is kept: for readers of many lists.
void decode_id_list(std::span<const std::uint8_t> bytes, std::vector<std::uint64_t>& out);

// How many ids decode_id_list gives for some bytes, and the least of them (0 when none).
struct IdListSummary {
    std::size_t count = 0;
    std::uint64_t least = 0;
};

// The summary of the ids decode_id_list gives for `bytes`, made without building the list.
IdListSummary summarize_id_list(std::span<const std::uint8_t> bytes);

// Removes `id` from an ascending list; true when it was there.
bool remove_from_sorted(std::vector<std::uint64_t>& ids, std::uint64_t id);

}  // namespace quillmere::storage::encoding
