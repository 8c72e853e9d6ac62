/*
 * Turns collected segments, sections and a tail into the bytes of an ELF file. build() lays out
 * the file header, program headers, section data, padding, section-header table and tail in that
 * order, noting offsets as the buffer grows. The override hook then runs, and the headers are
 * written last into room reserved for them. The hook therefore changes what the file header states
 * but not where anything lies, which lets a test make the two disagree.
 */
#include "elf_builder.h"

#include <fstream>
#include <iterator>

namespace quorelfxp::testing {

// Byte i takes the bits shifted down by 8 * i, or by the mirrored amount for big-endian: 0x1234
// becomes 34 12 or 12 34. The buffer must already reach past off, since at() throws instead of
// growing it. The wider writers work the same way.
void put_u16(ByteVec& b, std::size_t off, std::uint16_t v, bool big) {
    for (std::size_t i = 0; i < 2; ++i) {
        b.at(off + i) = static_cast<std::uint8_t>(v >> (8 * (big ? 1 - i : i)));
    }
}
void put_u32(ByteVec& b, std::size_t off, std::uint32_t v, bool big) {
    for (std::size_t i = 0; i < 4; ++i) {
        b.at(off + i) = static_cast<std::uint8_t>(v >> (8 * (big ? 3 - i : i)));
    }
}
void put_u64(ByteVec& b, std::size_t off, std::uint64_t v, bool big) {
    for (std::size_t i = 0; i < 8; ++i) {
        b.at(off + i) = static_cast<std::uint8_t>(v >> (8 * (big ? 7 - i : i)));
    }
}

ElfBuilder::ElfBuilder(Flavour flavour, std::uint16_t machine) : flavour_(flavour), machine_(machine) {}

// The order of calls is the order of the table. build() stores the count in 16 bits, so 65535
// segments are the most it can state.
ElfBuilder& ElfBuilder::add_segment(const ProgramHeader& ph) {
    segments_.push_back(ph);
    return *this;
}
ElfBuilder& ElfBuilder::add_section(Section s) {
    sections_.push_back(std::move(s));
    return *this;
}
// Without the name table each sh_name and e_shstrndx stay 0, and the names given to sections do
// not reach the file.
ElfBuilder& ElfBuilder::without_shstrtab() {
    shstrtab_ = false;
    return *this;
}
// Replaces an earlier tail; a second call does not extend the first.
ElfBuilder& ElfBuilder::append_tail(ByteVec tail) {
    tail_ = std::move(tail);
    return *this;
}
// One hook is kept, so a later call replaces it. It runs once in each build().
ElfBuilder& ElfBuilder::override_header(std::function<void(HeaderFields&)> hook) {
    hook_ = std::move(hook);
    return *this;
}

ByteVec ElfBuilder::build() const {
    const bool big = flavour_.big_endian;
    const bool is64 = flavour_.is64;
    // The header is reserved as zeros and filled near the end, because e_shoff is known only after
    // the section data has been placed.
    ByteVec out(header_size(), 0);

    HeaderFields h;
    h.ei_class = is64 ? 2 : 1;
    h.ei_data = big ? 2 : 1;
    h.e_machine = machine_;
    h.e_ehsize = static_cast<std::uint16_t>(header_size());
    h.e_phentsize = static_cast<std::uint16_t>(phentsize());
    h.e_shentsize = static_cast<std::uint16_t>(shentsize());

    // With no segments e_phoff and e_phnum both stay 0 and no room is taken.
    if (!segments_.empty()) {
        h.e_phoff = out.size();
        h.e_phnum = static_cast<std::uint16_t>(segments_.size());
        out.resize(out.size() + segments_.size() * phentsize(), 0);
    }

    // Section list with the automatic null section and name table.
    std::vector<Section> sections;
    // The null section is added only when there are others, and its defaults are cleared so that
    // its whole header is written as zeros.
    if (!sections_.empty()) {
        Section null_section;
        null_section.sh_type = 0;
        null_section.sh_addralign = 0;
        null_section.sh_size = 0;
        null_section.sh_offset = 0;
        sections.push_back(null_section);
        for (const auto& s : sections_) sections.push_back(s);
        if (shstrtab_) {
            Section names;
            names.name = ".shstrtab";
            names.sh_type = 3;  // SHT_STRTAB
            // Added before the names are collected, so that the table also holds its own name.
            sections.push_back(names);
        }
    }
    std::vector<std::uint32_t> name_offsets(sections.size(), 0);
    if (shstrtab_ && !sections.empty()) {
        // The leading zero byte makes offset 0 the empty name, used by the null section. With
        // .text as the only added section, .text starts at 1 and .shstrtab at 1 + 5 + 1 = 7.
        ByteVec table{0};
        for (std::size_t i = 1; i < sections.size(); ++i) {
            name_offsets[i] = static_cast<std::uint32_t>(table.size());
            table.insert(table.end(), sections[i].name.begin(), sections[i].name.end());
            table.push_back(0);
        }
        // Must happen before the loop below, which copies each section's data into the file.
        sections.back().data = table;
        h.e_shstrndx = static_cast<std::uint16_t>(sections.size() - 1);
    }
    std::vector<std::uint64_t> offsets(sections.size(), 0);
    for (std::size_t i = 1; i < sections.size(); ++i) {
        // A section without file bytes still gets the current end as its offset, and the next
        // section then starts at the same place.
        offsets[i] = out.size();
        const bool nobits = sections[i].sh_type == 8;  // SHT_NOBITS has no file bytes
        if (!nobits) {
            out.insert(out.end(), sections[i].data.begin(), sections[i].data.end());
        }
    }
    if (!sections.empty()) {
        while (out.size() % 8 != 0) out.push_back(0);
        // Taken after padding to a multiple of 8, so the table starts aligned whatever the data
        // sizes are.
        h.e_shoff = out.size();
        h.e_shnum = static_cast<std::uint16_t>(sections.size());
        out.resize(out.size() + sections.size() * shentsize(), 0);
    }
    out.insert(out.end(), tail_.begin(), tail_.end());
    // Runs when all computed fields are set and before any is written, so the hook sees real
    // defaults and has the last word. An unset std::function would throw if called.
    if (hook_) hook_(h);

    // Identification and file header.
    out[0] = 0x7f; out[1] = 'E'; out[2] = 'L'; out[3] = 'F';
    out[4] = h.ei_class; out[5] = h.ei_data; out[6] = h.ei_version; out[7] = h.ei_osabi;
    out[8] = h.ei_abiversion;
    for (int i = 0; i < 7; ++i) out[9 + static_cast<std::size_t>(i)] = h.ei_pad[i];
    // Byte order and word size come from the flavour, not from h: overriding ei_data or ei_class
    // changes that one byte and leaves the encoding of the rest as it was.
    put_u16(out, 16, h.e_type, big);
    put_u16(out, 18, h.e_machine, big);
    put_u32(out, 20, h.e_version, big);
    std::size_t p = 24;
    // Entry point and table offsets are 8 or 4 bytes wide, so from here on a running position
    // replaces fixed offsets. The last field lands at 62 or 50 and ends the header at 64 or 52.
    auto word = [&](std::uint64_t v) {
        if (is64) { put_u64(out, p, v, big); p += 8; }
        else { put_u32(out, p, static_cast<std::uint32_t>(v), big); p += 4; }
    };
    word(h.e_entry); word(h.e_phoff); word(h.e_shoff);
    put_u32(out, p, h.e_flags, big); p += 4;
    put_u16(out, p, h.e_ehsize, big); p += 2;
    put_u16(out, p, h.e_phentsize, big); p += 2;
    put_u16(out, p, h.e_phnum, big); p += 2;
    put_u16(out, p, h.e_shentsize, big); p += 2;
    put_u16(out, p, h.e_shnum, big); p += 2;
    put_u16(out, p, h.e_shstrndx, big);

    // Program headers (at the builder's own offset, whatever the override says).
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        const ProgramHeader& s = segments_[i];
        std::size_t q = header_size() + i * phentsize();
        if (is64) {
            // The 64-bit record has p_flags right after p_type; in the 32-bit record below it
            // comes seventh, at offset 24.
            put_u32(out, q, s.p_type, big); put_u32(out, q + 4, s.p_flags, big);
            put_u64(out, q + 8, s.p_offset, big); put_u64(out, q + 16, s.p_vaddr, big);
            put_u64(out, q + 24, s.p_paddr, big); put_u64(out, q + 32, s.p_filesz, big);
            put_u64(out, q + 40, s.p_memsz, big); put_u64(out, q + 48, s.p_align, big);
        } else {
            // Keeps the low 32 bits; larger values are cut without an error.
            auto w = [&](std::size_t o, std::uint64_t v) { put_u32(out, q + o, static_cast<std::uint32_t>(v), big); };
            w(0, s.p_type); w(4, s.p_offset); w(8, s.p_vaddr); w(12, s.p_paddr);
            w(16, s.p_filesz); w(20, s.p_memsz); w(24, s.p_flags); w(28, s.p_align);
        }
    }

    // Section headers.
    if (!sections.empty()) {
        // Counted back from the end because h.e_shoff may have been changed by the hook by now.
        std::size_t base = 0;
        // The table sits just before the tail.
        base = out.size() - tail_.size() - sections.size() * shentsize();
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            std::size_t q = base + i * shentsize();
            // An explicit offset or size changes only the header entry; the data stays where it
            // was laid out.
            std::uint64_t off = s.sh_offset.value_or(offsets[i]);
            std::uint64_t size = s.sh_size.value_or(s.data.size());
            if (is64) {
                put_u32(out, q, name_offsets[i], big); put_u32(out, q + 4, s.sh_type, big);
                put_u64(out, q + 8, s.sh_flags, big); put_u64(out, q + 16, s.sh_addr, big);
                put_u64(out, q + 24, off, big); put_u64(out, q + 32, size, big);
                put_u32(out, q + 40, s.sh_link, big); put_u32(out, q + 44, s.sh_info, big);
                put_u64(out, q + 48, s.sh_addralign, big); put_u64(out, q + 56, s.sh_entsize, big);
            } else {
                auto w = [&](std::size_t o, std::uint64_t v) { put_u32(out, q + o, static_cast<std::uint32_t>(v), big); };
                w(0, name_offsets[i]); w(4, s.sh_type); w(8, s.sh_flags); w(12, s.sh_addr);
                w(16, off); w(20, size); w(24, s.sh_link); w(28, s.sh_info);
                w(32, s.sh_addralign); w(36, s.sh_entsize);
            }
        }
    }
    return out;
}

// Sections end up as null, .text, .data, .bss and .shstrtab, at indices 0 to 4. The segment
// offsets and sizes are fixed numbers, not derived from where build() places the data.
ByteVec minimal_executable(Flavour flavour, std::uint16_t machine) {
    ElfBuilder b(flavour, machine);
    ByteVec code;
    // The step 37 is odd, so the first 256 bytes take each value once, beginning 11, 48, 85.
    for (int i = 0; i < 300; ++i) code.push_back(static_cast<std::uint8_t>((i * 37 + 11) & 0xff));
    ByteVec data;
    for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::uint8_t>(i));
    Section text;
    text.name = ".text";
    text.sh_flags = 6;  // SHF_ALLOC | SHF_EXECINSTR
    text.sh_addr = 0x401000;
    text.sh_addralign = 16;
    text.data = code;
    Section dat;
    dat.name = ".data";
    dat.sh_flags = 3;  // SHF_WRITE | SHF_ALLOC
    dat.sh_addr = 0x402000;
    dat.sh_addralign = 8;
    dat.data = data;
    Section bss;
    bss.name = ".bss";
    bss.sh_type = 8;
    bss.sh_flags = 3;
    bss.sh_addr = 0x403000;
    // Given explicitly because the section has no data from which a size could be taken.
    bss.sh_size = 128;
    ProgramHeader load_text;
    load_text.p_offset = 0;
    load_text.p_vaddr = load_text.p_paddr = 0x400000;
    load_text.p_filesz = load_text.p_memsz = 0x200;
    ProgramHeader load_data;
    load_data.p_flags = 6;
    load_data.p_offset = 0x200;
    load_data.p_vaddr = load_data.p_paddr = 0x402000;
    load_data.p_filesz = 64;
    // Larger than p_filesz: the remaining 192 bytes exist only in memory.
    load_data.p_memsz = 256;
    return b.add_segment(load_text).add_segment(load_data).add_section(text).add_section(dat)
        .add_section(bss).build();
}

// An existing file of length zero gives the same empty result as one that cannot be opened.
ByteVec read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quorelfxp::testing
