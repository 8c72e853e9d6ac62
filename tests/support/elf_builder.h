// Lays out ELF files of any of the four flavours (32/64-bit, little/big-endian)
// for tests: header, program headers, section contents, a section-name table
// and the section-header table, with every header field open to override.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorelfxp::testing {

using ByteVec = std::vector<std::uint8_t>;

struct Flavour {
    bool is64 = true;
    bool big_endian = false;
};

inline constexpr Flavour ELF64_LE{true, false};
inline constexpr Flavour ELF64_BE{true, true};
inline constexpr Flavour ELF32_LE{false, false};
inline constexpr Flavour ELF32_BE{false, true};

struct ProgramHeader {
    std::uint32_t p_type = 1;  // PT_LOAD
    std::uint32_t p_flags = 5; // R+X
    std::uint64_t p_offset = 0;
    std::uint64_t p_vaddr = 0;
    std::uint64_t p_paddr = 0;
    std::uint64_t p_filesz = 0;
    std::uint64_t p_memsz = 0;
    std::uint64_t p_align = 0x1000;
};

struct Section {
    std::string name;
    std::uint32_t sh_type = 1;  // SHT_PROGBITS
    std::uint64_t sh_flags = 0;
    std::uint64_t sh_addr = 0;
    std::optional<std::uint64_t> sh_offset;  // default: where the builder put data
    std::optional<std::uint64_t> sh_size;    // default: data.size()
    std::uint32_t sh_link = 0;
    std::uint32_t sh_info = 0;
    std::uint64_t sh_addralign = 1;
    std::uint64_t sh_entsize = 0;
    ByteVec data;
};

// Every file-header field as the builder will write it; build() fills the
// computed defaults, then hands this to the caller's override hook.
struct HeaderFields {
    std::uint8_t ei_class = 2;
    std::uint8_t ei_data = 1;
    std::uint8_t ei_version = 1;
    std::uint8_t ei_osabi = 0;
    std::uint8_t ei_abiversion = 0;
    std::uint8_t ei_pad[7] = {};
    std::uint16_t e_type = 2;  // ET_EXEC
    std::uint16_t e_machine = 62;
    std::uint32_t e_version = 1;
    std::uint64_t e_entry = 0x401000;
    std::uint64_t e_phoff = 0;
    std::uint64_t e_shoff = 0;
    std::uint32_t e_flags = 0;
    std::uint16_t e_ehsize = 0;
    std::uint16_t e_phentsize = 0;
    std::uint16_t e_phnum = 0;
    std::uint16_t e_shentsize = 0;
    std::uint16_t e_shnum = 0;
    std::uint16_t e_shstrndx = 0;
};

class ElfBuilder {
public:
    explicit ElfBuilder(Flavour flavour = ELF64_LE, std::uint16_t machine = 62);

    ElfBuilder& add_segment(const ProgramHeader& ph);
    // Sections follow an automatic null section at index 0. A ".shstrtab" is
    // appended last when any section exists, unless disabled.
    ElfBuilder& add_section(Section s);
    ElfBuilder& without_shstrtab();
    // Bytes appended after the section-header table (data beyond the ELF structures).
    ElfBuilder& append_tail(ByteVec tail);
    ElfBuilder& override_header(std::function<void(HeaderFields&)> hook);

    ByteVec build() const;

    Flavour flavour() const { return flavour_; }
    std::size_t header_size() const { return flavour_.is64 ? 64 : 52; }
    std::size_t phentsize() const { return flavour_.is64 ? 56 : 32; }
    std::size_t shentsize() const { return flavour_.is64 ? 64 : 40; }

private:
    Flavour flavour_;
    std::uint16_t machine_;
    std::vector<ProgramHeader> segments_;
    std::vector<Section> sections_;
    bool shstrtab_ = true;
    ByteVec tail_;
    std::function<void(HeaderFields&)> hook_;
};

// Field writers in a chosen byte order, for patching built files.
void put_u16(ByteVec& b, std::size_t off, std::uint16_t v, bool big_endian);
void put_u32(ByteVec& b, std::size_t off, std::uint32_t v, bool big_endian);
void put_u64(ByteVec& b, std::size_t off, std::uint64_t v, bool big_endian);

// A small but complete executable: two segments and a few named sections
// (.text with code bytes, .data, .bss, .shstrtab).
ByteVec minimal_executable(Flavour flavour = ELF64_LE, std::uint16_t machine = 62);

// The bytes of a file of this machine (for smoke tests); empty when unreadable.
ByteVec read_file(const std::string& path);

}  // namespace quorelfxp::testing
