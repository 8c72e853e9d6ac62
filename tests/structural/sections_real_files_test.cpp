// The section blocks on files of this machine, checked against what readelf
// (binutils) reads from the same section tables, and on built files of all
// four flavours through the whole structural extraction.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/table_entries.h"
#include "structural/section_names.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"

using namespace quorelfxp;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

struct ReadelfSection {
    std::string name, type, flags;
    std::uint64_t offset = 0, size = 0;
};

// The section table as `readelf -SW` prints it; empty when readelf cannot be run.
std::vector<ReadelfSection> readelf_sections(const std::string& path) {
    std::vector<ReadelfSection> out;
    const std::string command = "LC_ALL=C readelf -SW '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::string text;
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) text.append(chunk.data(), n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string number = line.substr(open + 1, close - open - 1);
        if (number.find_first_not_of(" 0123456789") != std::string::npos || number.find_first_of("0123456789") == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        std::vector<std::string> tokens;
        for (std::string t; fields >> t;) tokens.push_back(t);
        ReadelfSection s;
        // The null section prints no name; every other one does.
        if (std::stoul(number) != 0) {
            s.name = tokens.at(0);
            tokens.erase(tokens.begin());
        }
        // Type, address, offset, size, entry size, [flags,] link, info, alignment.
        s.type = tokens.at(0);
        s.offset = std::stoull(tokens.at(2), nullptr, 16);
        s.size = std::stoull(tokens.at(3), nullptr, 16);
        if (tokens.size() == 9) s.flags = tokens.at(5);
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> real_files() {
    // This test program itself by its real path: readelf would read its own
    // /proc/self/exe.
    std::vector<std::string> files = {std::filesystem::read_symlink("/proc/self/exe").string(), "/usr/bin/ls",
                                      "/usr/bin/readelf"};
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu"}) {
        files.push_back(std::string(dir) + "/libc.so.6");
    }
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::string& f) { return !std::filesystem::exists(f); }),
                files.end());
    return files;
}

}  // namespace

TEST(SectionBlocks, AgreeWithReadelfOnFilesOfThisMachine) {
    std::size_t checked = 0;
    for (const std::string& path : real_files()) {
        SCOPED_TRACE(path);
        const ByteVec file = read_file(path);
        const std::vector<ReadelfSection> expected = readelf_sections(path);
        if (file.empty() || expected.empty()) continue;
        ++checked;
        const elf::FileHeader h = parse_or_fail(file);
        const Vec<elf::SectionHeaderEntry> sections = elf::read_section_header_entries(h);
        const SectionNames names = read_section_names(h, sections);
        ASSERT_EQ(names.size(), expected.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(names[i].is_ok()) << i;
            EXPECT_EQ(std::string(names[i].value().begin(), names[i].value().end()), expected[i].name) << i;
        }

        const StructuralFeatures v = structural_features_of(h);
        auto count_of = [&](auto&& pred) {
            return static_cast<float>(std::count_if(expected.begin(), expected.end(), pred));
        };
        EXPECT_VALUE(v, 320, count_of([](const ReadelfSection& s) { return s.name == ".text"; }));
        EXPECT_VALUE(v, 299, count_of([](const ReadelfSection& s) {
                         return s.name.rfind(".gnu", 0) == 0 && s.name != ".gnu.version" &&
                                s.name != ".gnu.version_d" && s.name != ".gnu.version_r";
                     }));
        // An ordinary SHT_STRTAB .dynstr is an anomaly to the model.
        EXPECT_VALUE(v, 343, count_of([](const ReadelfSection& s) { return s.name == ".dynstr"; }) > 0 ? 1.0f : 0.0f);
        EXPECT_VALUE(v, 361, 0.0f);

        // The byte histogram recomputed from readelf's executable sections.
        std::vector<const ReadelfSection*> code;
        for (const ReadelfSection& s : expected) {
            if (s.flags.find('X') != std::string::npos && s.size != 0 && code.size() < 64) code.push_back(&s);
        }
        std::array<float, 256> histogram{};
        for (const ReadelfSection* s : code) {
            std::array<std::uint64_t, 256> counts{};
            for (std::uint64_t i = 0; i < std::min<std::uint64_t>(s->size, 65536) && s->offset + i < file.size(); ++i) {
                ++counts[file[s->offset + i]];
            }
            const float divisor = static_cast<float>(s->size * code.size());
            for (std::size_t b = 0; b < 256; ++b) histogram[b] = static_cast<float>(counts[b]) / divisor + histogram[b];
        }
        for (std::size_t b = 0; b < 256; ++b) EXPECT_VALUE(v, 362 + b, histogram[b]);
    }
    if (checked == 0) GTEST_SKIP() << "readelf could not be run here";
}

TEST(SectionBlocks, BuiltExecutableInEveryFlavour) {
    const Flavour flavours[] = {ELF64_LE, ELF64_BE, ELF32_LE, ELF32_BE};
    for (Flavour f : flavours) {
        SCOPED_TRACE(::testing::Message() << "64-bit " << f.is64 << " big " << f.big_endian);
        const StructuralFeatures v =
            structural_features_of(parse_or_fail(minimal_executable(f, f.is64 ? 62 : 40)));
        // .text, .data, .bss and .shstrtab, each of its expected type.
        for (std::size_t i = 283; i <= 320; ++i) {
            const bool present = i == 283 || i == 286 || i == 317 || i == 320;
            EXPECT_VALUE(v, i, present ? 1.0f : 0.0f);
        }
        for (std::size_t i = 335; i <= 361; ++i) EXPECT_VALUE(v, i, 0.0f);
        // The only executable section is the 300 code bytes of .text.
        std::array<float, 256> counts{};
        for (int i = 0; i < 300; ++i) counts[static_cast<std::size_t>((i * 37 + 11) & 0xff)] += 1.0f;
        for (std::size_t b = 0; b < 256; ++b) EXPECT_VALUE(v, 362 + b, counts[b] / 300.0f);
    }
}

// 65535 sections, each executable with a size near 2^64 and all named .text:
// the counts see them all, the histogram reads only 64 × at most 65536 bytes.
TEST(SectionBlocks, LargeHostileSectionTable) {
    ElfBuilder b(ELF64_LE);
    for (int i = 0; i < 65533; ++i) {
        Section s;
        s.name = ".text";
        s.sh_type = 8;  // SHT_NOBITS: no file bytes of its own
        s.sh_flags = 0x6;
        s.sh_offset = 0;
        s.sh_size = UINT64_MAX - static_cast<std::uint64_t>(i);
        b.add_section(s);
    }
    const ByteVec file = b.build();
    const elf::FileHeader h = parse_or_fail(file);
    ASSERT_EQ(h.e_shnum.value, 65535);
    const StructuralFeatures v = structural_features_of(h);
    EXPECT_VALUE(v, 320, 65533.0f);
    EXPECT_VALUE(v, 317, 1.0f);
    EXPECT_VALUE(v, 361, 1.0f);  // SHT_NOBITS is not the type of .text
    // Each of the 64 sections counts the file's first 65536 bytes over 2^64.
    std::array<std::uint64_t, 256> counts{};
    for (std::size_t i = 0; i < 65536; ++i) ++counts[file[i]];
    for (std::size_t b = 0; b < 256; ++b) {
        float expected = 0.0f;
        for (int s = 0; s < 64; ++s) expected = static_cast<float>(counts[b]) / 18446744073709551616.0f + expected;
        EXPECT_VALUE(v, 362 + b, expected);
    }
}
