// Where each block of the structural values sits in the vector. The trained
// model reads values by position, so these ranges are the one place that
// says which index holds what; every block writes relative to its range.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorelfxp::structural {

inline constexpr std::size_t STRUCTURAL_FEATURE_COUNT = 619;

// A block's indices: `count` values from `first` on.
struct IndexRange {
    std::size_t first;
    std::size_t count;

    constexpr std::size_t end() const { return first + count; }
    constexpr std::size_t last() const { return end() - 1; }
    constexpr bool contains(std::size_t index) const { return first <= index && index < end(); }
};

inline constexpr IndexRange HEADER_VALUES{0, 31};
inline constexpr IndexRange SEGMENT_TYPE_ONE_HOT{31, 208};  // 13 categories for each of the first 16 segments
inline constexpr IndexRange SEGMENT_FLAGS{239, 16};
inline constexpr IndexRange SEGMENT_ALIGN_BELOW_2{255, 16};
inline constexpr IndexRange SEGMENT_STATISTICS{271, 12};  // p_paddr, p_filesz, p_memsz: mean, min, max, deviation
inline constexpr IndexRange SECTION_NAME_COUNTS{283, 38};
inline constexpr IndexRange HEADER_CONSISTENCY{321, 11};  // entry-count differences first
inline constexpr IndexRange SEGMENT_ALIGNMENT{332, 2};
inline constexpr IndexRange DATA_AFTER_STRUCTURES{334, 1};
inline constexpr IndexRange SECTION_TYPE_ANOMALIES{335, 27};
inline constexpr IndexRange EXECUTABLE_BYTE_HISTOGRAM{362, 256};
inline constexpr IndexRange BYTES_AFTER_STRUCTURES{618, 1};

struct LayoutBlock {
    IndexRange range;
    std::string_view name;
};

// Every block, in index order.
inline constexpr std::array<LayoutBlock, 12> STRUCTURAL_LAYOUT{{
    {HEADER_VALUES, "header values"},
    {SEGMENT_TYPE_ONE_HOT, "segment-type one-hot"},
    {SEGMENT_FLAGS, "segment flags"},
    {SEGMENT_ALIGN_BELOW_2, "segment alignment below 2"},
    {SEGMENT_STATISTICS, "segment statistics"},
    {SECTION_NAME_COUNTS, "section-name counts"},
    {HEADER_CONSISTENCY, "entry-count differences and header consistency"},
    {SEGMENT_ALIGNMENT, "segment alignment values"},
    {DATA_AFTER_STRUCTURES, "data after the ELF structures"},
    {SECTION_TYPE_ANOMALIES, "section-type anomalies"},
    {EXECUTABLE_BYTE_HISTOGRAM, "executable byte histogram"},
    {BYTES_AFTER_STRUCTURES, "bytes after the ELF structures"},
}};

namespace detail {

// Each block starts where the one before it ends, none is empty, and the
// last ends at the vector's length: no index is written twice or never.
constexpr bool layout_tiles_the_vector() {
    std::size_t next = 0;
    for (const LayoutBlock& block : STRUCTURAL_LAYOUT) {
        if (block.range.first != next || block.range.count == 0) {
            return false;
        }
        next = block.range.end();
    }
    return next == STRUCTURAL_FEATURE_COUNT;
}

}  // namespace detail

static_assert(detail::layout_tiles_the_vector(), "the structural blocks must tile 0-618 without gap or overlap");

}  // namespace quorelfxp::structural
