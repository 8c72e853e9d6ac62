// Segment and consistency values of executables of this machine, checked
// against what readelf reports for the same files.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "elf/file_header.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"

using namespace quorelfxp::elf;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;
using quorelfxp::Bytes;

namespace {

// One row of readelf's program-header table. The flags are rebuilt from the printed letters into
// the numeric p_flags word: R is 4, W is 2, E is 1.
struct ReadelfSegment {
    std::string type;
    std::uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, align = 0;
    std::uint32_t flags = 0;
};

struct ReadelfView {
    std::map<std::string, std::uint64_t> header;  // the numeric file-header lines
    std::vector<ReadelfSegment> segments;
};

// Collects standard output only. The exit status is dropped, so callers tell a failed command by
// empty output, which is also what a failed popen gives.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Base 0 lets the prefix decide: "0x40" and "64" both give 64. Parsing stops at the first
// character that is no digit, and text that starts with none throws.
std::uint64_t number(const std::string& text) { return std::stoull(text, nullptr, 0); }

// Reads the listing in two phases: "label: value" lines up to the "Program Headers:" title, then
// one segment per line. The W option keeps a segment on a single line, which the token positions
// below rely on.
ReadelfView readelf(const std::string& path) {
    ReadelfView view;
    std::istringstream lines(run("readelf -hlW '" + path + "' 2>/dev/null"));
    std::string line;
    bool in_program_headers = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Program Headers:", 0) == 0) {
            in_program_headers = true;
            // Without this read the titles would be taken for a segment, and number() would throw
            // on a word such as "Offset".
            std::getline(lines, line);  // column titles
            continue;
        }
        if (in_program_headers) {
            // A blank line closes the table, so the section-to-segment mapping printed after it is
            // not read.
            if (line.find_first_not_of(' ') == std::string::npos) break;
            if (line.find('[') != std::string::npos) continue;  // interpreter note
            std::istringstream fields(line);
            std::vector<std::string> t;
            for (std::string w; fields >> w;) t.push_back(w);
            // Type, five numbers and the alignment make seven words. A segment without flags has
            // exactly these, and the flag loop then runs zero times.
            if (t.size() < 7) continue;
            ReadelfSegment s;
            s.type = t[0];
            s.offset = number(t[1]);
            s.vaddr = number(t[2]);
            s.paddr = number(t[3]);
            s.filesz = number(t[4]);
            s.memsz = number(t[5]);
            // Flags print as separate words, so the alignment has no fixed index. "R E 0x1000"
            // fills t[6] to t[8]: the last is the alignment, and the two before it give 4 | 1 = 5.
            s.align = number(t.back());
            for (std::size_t i = 6; i + 1 < t.size(); ++i) {
                for (char c : t[i]) s.flags |= c == 'R' ? 4u : c == 'W' ? 2u : c == 'E' ? 1u : 0u;
            }
            view.segments.push_back(s);
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        std::istringstream value(line.substr(colon + 1));
        std::string first;
        value >> first;
        // Keeps only the first word of a value, so "64 (bytes)" is stored as 64 and "ELF64" is
        // skipped. When a label occurs twice, the later line wins.
        if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0]))) view.header[key] = number(first);
    }
    return view;
}

// The position in the list is the category number used by the one-hot values. The first eight
// names stand in the order of p_type 0 to 7; a name not listed falls into category 12.
std::size_t category_of(const std::string& type) {
    static const char* const names[] = {"NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB", "PHDR", "TLS",
                                        "GNU_EH_FRAME", "GNU_STACK", "GNU_RELRO", "GNU_PROPERTY"};
    for (std::size_t c = 0; c < std::size(names); ++c) {
        if (type == names[c]) return c;
    }
    return 12;
}

// Checks four neighbouring values from `first` on: mean, minimum, maximum and population
// deviation. The list must not be empty, since its size is the divisor. The mean is rounded to
// double and then to float, the extremes straight to float, and the bit comparison depends on that
// difference.
template <class Field>
void expect_statistics(const StructuralFeatures& f, std::size_t first, const std::vector<ReadelfSegment>& segments,
                       Field field, const std::string& label) {
    std::uint64_t sum = 0, lo = UINT64_MAX, hi = 0;
    for (const ReadelfSegment& s : segments) {
        sum += field(s);  // the fields of real files are far from overflowing
        lo = std::min(lo, field(s));
        hi = std::max(hi, field(s));
    }
    const double n = static_cast<double>(segments.size());
    const double mean = static_cast<double>(sum) / n;
    long double squares = 0;
    for (const ReadelfSegment& s : segments) {
        const long double d = static_cast<long double>(field(s)) - mean;
        squares += d * d;
    }
    EXPECT_EQ(bits(f.get(first)), bits(static_cast<float>(mean))) << label;
    EXPECT_EQ(bits(f.get(first + 1)), bits(static_cast<float>(lo))) << label;
    EXPECT_EQ(bits(f.get(first + 2)), bits(static_cast<float>(hi))) << label;
    const double deviation = static_cast<double>(std::sqrt(squares / n));
    // The allowance is relative because the order of roundings in a sum of squares can change the
    // last digits. When all fields are equal it is 0, and the value must then be exactly 0.
    EXPECT_NEAR(f.get(first + 3), deviation, deviation * 1e-6) << label;
}

// v & (v - 1) clears the lowest set bit: 0x1000 & 0xfff is 0, while 3 & 2 leaves 2. Zero needs its
// own test, and 1 counts as a power.
bool power_of_two(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Candidates that are absent, that the parser rejects or for which readelf lists no segments are
// passed over, so the test runs on machines with different layouts.
TEST(RealExecutables, SegmentAndConsistencyValuesAgreeWithReadelf) {
    if (run("readelf --version 2>/dev/null").empty()) GTEST_SKIP() << "readelf is not available";
    const char* const candidates[] = {
        "/usr/bin/ls", "/usr/bin/bash", "/usr/bin/readelf",
        "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/aarch64-linux-gnu/libc.so.6",
        "/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2",
    };
    int checked = 0;
    for (const char* path : candidates) {
        const ByteVec file = read_file(path);
        if (file.empty()) continue;
        auto parsed = parse_file_header(Bytes(file.data(), file.size()));
        if (!parsed.is_ok()) continue;  // a machine the parser does not take
        const FileHeader& header = parsed.value();
        const ReadelfView view = readelf(path);
        if (view.segments.empty()) continue;
        ++checked;
        const StructuralFeatures f = structural_features_of(header);
        const std::vector<ReadelfSegment>& segs = view.segments;
        const std::string label = path;

        // The count in the file header guards the text parsing: a row lost above would otherwise
        // shift every expectation after it.
        ASSERT_EQ(view.header.at("Number of program headers"), segs.size()) << label;
        EXPECT_EQ(f.get(321), 0.0f) << label;
        for (std::size_t i = 0; i < 16; ++i) {
            for (std::size_t c = 0; c < 13; ++c) {
                // Positions past the last segment must be NaN. Bits are compared because NaN is
                // unequal to itself as a float. Segment 2 of type GNU_STACK, for example, sets 31
                // + 13 * 2 + 9 = 66.
                const float expected = i < segs.size() ? (category_of(segs[i].type) == c ? 1.0f : 0.0f) : NAN;
                EXPECT_EQ(bits(f.get(31 + 13 * i + c)), bits(expected)) << label << " segment " << i;
            }
            EXPECT_EQ(bits(f.get(239 + i)), bits(i < segs.size() ? static_cast<float>(segs[i].flags) : NAN)) << label;
            EXPECT_EQ(bits(f.get(255 + i)), bits(i < segs.size() ? (segs[i].align < 2 ? 1.0f : 0.0f) : NAN)) << label;
        }
        expect_statistics(f, 271, segs, [](const ReadelfSegment& s) { return s.paddr; }, label + " p_paddr");
        expect_statistics(f, 275, segs, [](const ReadelfSegment& s) { return s.filesz; }, label + " p_filesz");
        expect_statistics(f, 279, segs, [](const ReadelfSegment& s) { return s.memsz; }, label + " p_memsz");
        bool not_power = false, misaligned = false;
        for (const ReadelfSegment& s : segs) {
            not_power = not_power || !power_of_two(s.align);
            // p_vaddr is not reduced: offset 0x2000 and address 0x402000 with alignment 0x1000
            // compare 0x402000 with 0 and count as misaligned. Alignment 0 is excluded first
            // because it cannot be a divisor.
            misaligned = misaligned || (s.align != 0 && s.vaddr != s.offset % s.align);
        }
        EXPECT_EQ(f.get(332), not_power ? 1.0f : 0.0f) << label;
        EXPECT_EQ(f.get(333), misaligned ? 1.0f : 0.0f) << label;

        // Size of the ELF file header in each class, and so also the offset of a program-header
        // table that follows it directly.
        const std::uint64_t standard = header.word_size == WordSize::Bits32 ? 52 : 64;
        const std::uint64_t phoff = view.header.at("Start of program headers");
        const std::uint64_t shoff = view.header.at("Start of section headers");
        const std::uint64_t shnum = view.header.at("Number of section headers");
        const std::uint64_t shentsize = view.header.at("Size of section headers");
        EXPECT_EQ(f.get(322), 0.0f) << label;
        EXPECT_EQ(f.get(323), 0.0f) << label;
        EXPECT_EQ(f.get(324), 0.0f) << label;
        EXPECT_EQ(f.get(325), 0.0f) << label;
        EXPECT_EQ(f.get(327), 0.0f) << label;
        EXPECT_EQ(f.get(328), phoff != standard ? 1.0f : 0.0f) << label;
        EXPECT_EQ(f.get(329), shoff < phoff ? 1.0f : 0.0f) << label;
        EXPECT_EQ(f.get(331), view.header.at("Size of this header") != standard ? 1.0f : 0.0f) << label;
        // A linker puts the section-header table last.
        if (shoff + shnum * shentsize == file.size()) {
            // Compared as bits because -0.0 would pass a plain float comparison.
            EXPECT_EQ(bits(f.get(334)), bits(0.0f)) << label;
            EXPECT_EQ(bits(f.get(618)), bits(0.0f)) << label;
        }
    }
    // Reports a skip, so that a run which compared nothing does not look like a pass.
    if (checked == 0) GTEST_SKIP() << "no readable executable of a supported machine";
}

}  // namespace
