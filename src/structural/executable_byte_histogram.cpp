#include "structural/executable_byte_histogram.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "structural/structural_layout.h"

namespace quorelfxp::structural {

namespace {

static_assert(EXECUTABLE_BYTE_HISTOGRAM.count == 256, "one value per byte value");

// sh_size × N as one rounding from the 64-bit product; a product that does
// not fit in 64 bits gives 2^64, which is also what the saturated 2^64 - 1
// rounds to.
float divisor_of(std::uint64_t sh_size, std::uint64_t selected) {
    return feature_value(saturating_mul(sh_size, selected));
}

}  // namespace

void write_executable_byte_histogram(StructuralFeatures& features,
                                     std::span<const elf::SectionHeaderEntry> sections,
                                     const elf::FileHeader& header) {
    // A fixed array: later executable sections are ignored entirely.
    std::array<const elf::SectionHeaderEntry*, HISTOGRAM_MAX_SECTIONS> selected{};
    std::size_t n_selected = 0;
    for (const elf::SectionHeaderEntry& section : sections) {
        if (n_selected == HISTOGRAM_MAX_SECTIONS) {
            break;
        }
        // The type is not looked at: an executable SHT_NOBITS section counts too.
        if (section.has_flag(elf::SHF_EXECINSTR) && section.sh_size != 0) {
            selected[n_selected++] = &section;
        }
    }

    std::array<float, 256> values{};
    const Bytes file = header.bytes;
    for (std::size_t s = 0; s < n_selected; ++s) {
        const elf::SectionHeaderEntry& section = *selected[s];
        std::array<std::uint64_t, 256> counters{};
        // Only the bytes inside the file are counted; the divisor still uses
        // the full sh_size.
        if (section.sh_offset < file.size()) {
            const std::uint64_t available = file.size() - section.sh_offset;
            const std::uint64_t n =
                std::min({section.sh_size, HISTOGRAM_MAX_BYTES_PER_SECTION, available});
            for (std::uint8_t byte : file.subspan(static_cast<std::size_t>(section.sh_offset),
                                                  static_cast<std::size_t>(n))) {
                ++counters[byte];
            }
        }
        const float divisor = divisor_of(section.sh_size, n_selected);
        // Single precision throughout, one division then one addition per value.
        for (std::size_t b = 0; b < 256; ++b) {
            const float share = feature_value(counters[b]) / divisor;
            values[b] = share + values[b];
        }
    }

    for (std::size_t b = 0; b < 256; ++b) {
        features.set(EXECUTABLE_BYTE_HISTOGRAM.first + b, values[b]);
    }
}

}  // namespace quorelfxp::structural
