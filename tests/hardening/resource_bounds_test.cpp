// Hostile inputs at the limits of the formats: each is handled in a child
// process of its own, whose peak resident memory during the call must stay
// within a small multiple of the input plus a few MiB, and which must finish
// (a child that hangs is killed).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "quorelfxp.h"
#include "reference_adler32.h"

using qx_test::ChildEnd;
using qx_test::run_in_child;
using qx_test::SharedArray;

namespace {

constexpr long MIB = 1024 * 1024;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"), or -1.
long status_bytes(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kib = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

// Measures the peak resident memory that `call` adds to the process: the
// kernel's high-water mark is reset to the current size first (when it
// cannot be, the lifetime peak stands in, which can only be larger).
template <class Call>
long peak_growth(Call&& call) {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0) {
        (void)!write(fd, "5", 1);
        close(fd);
    }
    const long before = status_bytes("VmRSS");
    call();
    return status_bytes("VmHWM") - before;
}

struct Measured {
    std::uint32_t status = 99;
    long input = 0;  // bytes
    long growth = -1;
};

// Sanitizers and emulators keep memory of their own beside every allocation.
#if defined(QX_MEMORY_NOT_MEASURABLE)
constexpr bool MEASURABLE = false;
#else
constexpr bool MEASURABLE = true;
#endif

void expect_bounded(const Measured& m, const ChildEnd& end, long multiple, long slack_mib) {
    ASSERT_TRUE(end.exited_with(0)) << end.describe();
    ASSERT_GE(m.growth, 0);
    std::printf("peak growth %ld KiB for an input of %ld KiB\n", m.growth / 1024, m.input / 1024);
    if (MEASURABLE) {
        EXPECT_LE(m.growth, multiple * m.input + slack_mib * MIB)
            << "peak growth " << m.growth / 1024 << " KiB for an input of " << m.input / 1024 << " KiB";
    }
}

// An anonymous mapping of `size` bytes, every page written, released with the child.
std::uint8_t* resident_buffer(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    auto* b = static_cast<std::uint8_t*>(p);
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < size; i += 8) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        std::memcpy(b + i, &s, std::min<std::size_t>(8, size - i));
    }
    return b;
}

void put16(std::uint8_t* b, std::size_t at, std::uint16_t v) { std::memcpy(b + at, &v, 2); }
void put32(std::uint8_t* b, std::size_t at, std::uint32_t v) { std::memcpy(b + at, &v, 4); }
void put64(std::uint8_t* b, std::size_t at, std::uint64_t v) { std::memcpy(b + at, &v, 8); }

constexpr std::size_t EHDR = 64, PHDR = 56, SHDR = 64;

// A 64-bit little-endian x86-64 executable header.
void write_header(std::uint8_t* b, std::uint64_t phoff, std::uint16_t phnum, std::uint64_t shoff,
                  std::uint16_t shnum, std::uint16_t shstrndx) {
    std::memset(b, 0, EHDR);
    const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(b, ident, sizeof ident);
    put16(b, 16, 2);        // ET_EXEC
    put16(b, 18, 62);       // EM_X86_64
    put32(b, 20, 1);
    put64(b, 24, 0x401000);
    put64(b, 32, phoff);
    put64(b, 40, shoff);
    put16(b, 52, EHDR);
    put16(b, 54, PHDR);
    put16(b, 56, phnum);
    put16(b, 58, SHDR);
    put16(b, 60, shnum);
    put16(b, 62, shstrndx);
}

void write_segment(std::uint8_t* b, std::size_t at, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
    std::memset(b + at, 0, PHDR);
    put32(b, at, type);
    put32(b, at + 4, 5);  // R+X
    put64(b, at + 8, offset);
    put64(b, at + 16, 0x400000 + offset);
    put64(b, at + 24, 0x400000 + offset);
    put64(b, at + 32, size);
    put64(b, at + 40, size);
    put64(b, at + 48, 0x1000);
}

void write_section(std::uint8_t* b, std::size_t at, std::uint32_t name, std::uint32_t type, std::uint64_t flags,
                   std::uint64_t offset, std::uint64_t size, std::uint32_t link) {
    std::memset(b + at, 0, SHDR);
    put32(b, at, name);
    put32(b, at + 4, type);
    put64(b, at + 8, flags);
    put64(b, at + 24, offset);
    put64(b, at + 32, size);
    put32(b, at + 40, link);
    put64(b, at + 48, 16);
}

Measured extract_measured(const std::uint8_t* file, std::size_t len) {
    Measured m;
    m.input = static_cast<long>(len);
    SerializedFeatureVectors fvs{nullptr, 0};
    m.growth = peak_growth([&] { m.status = zelt_fx_elf(file, len, &fvs); });
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    return m;
}


void append_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

// A serialized buffer of `values` zero values under the given metadata text.
std::vector<std::uint8_t> serialized(const std::string& metadata, std::size_t values) {
    std::vector<std::uint8_t> b;
    append_be32(b, static_cast<std::uint32_t>(metadata.size()));
    b.insert(b.end(), metadata.begin(), metadata.end());
    b.insert(b.end(), 4 * values, 0);
    append_be32(b, quorelfxp::testing::reference_adler32(b.data(), b.size()));
    return b;
}

}  // namespace

// A buffer of a few dozen bytes may claim 4294967295 vectors of no values, or
// rows whose count or length overflow. The reader makes no storage for empty
// vectors, and prediction refuses every such shape.
TEST(ResourceBounds, PredictionBuffersOfHugeCountsAndNoValues) {
    struct Case {
        const char* metadata;
        std::size_t values;
        std::uint32_t status;
    } cases[] = {
        {R"({"v":"1.0","n":4294967295,"l":0,"e":{"a":62,"n":3,"l":875,"v":5}})", 0,
         ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH},
        {R"({"v":"1.0","n":4294967295,"l":4294967295,"e":{"a":62,"n":3,"l":875,"v":5}})", 0,
         ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH},
        {R"({"v":"1.0","n":0,"l":4294967295,"e":{"a":62,"n":3,"l":875,"v":5}})", 0,
         ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH},
        // One empty vector: its shape is e.n x e.l = 0, and rows of no values are an internal failure.
        {R"({"v":"1.0","n":1,"l":0,"e":{"a":62,"n":18446744073709551615,"l":0,"v":5}})", 0,
         ZELT_PREDICT_INTERNAL_ERROR},
        // e.n x e.l overflows 64 bits.
        {R"({"v":"1.0","n":1,"l":875,"e":{"a":62,"n":18446744073709551615,"l":18446744073709551615,"v":5}})",
         875, ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.metadata);
        const std::vector<std::uint8_t> buffer = serialized(c.metadata, c.values);
        SharedArray<Measured> m;
        const ChildEnd end = run_in_child([&] {
            m->input = static_cast<long>(buffer.size());
            Prediction dirty, pup;
            m->growth = peak_growth([&] {
                m->status = zelt_predict_elf(buffer.data(), buffer.size(), &dirty, &pup);
            });
            return 0;
        }, 60);
        EXPECT_EQ(m->status, c.status);
        expect_bounded(*m, end, 1, 4);
    }
}

// The largest section count the header can give, twice: every section
// executable over the whole file and named from one long run without NUL;
// then also the largest segment count.
TEST(ResourceBounds, ElfWith65535Sections) {
    for (const bool all_segments : {false, true}) {
        SCOPED_TRACE(all_segments ? "and 65535 segments" : "one segment");
        SharedArray<Measured> m;
        const ChildEnd end = run_in_child([&] {
            constexpr std::size_t SECTIONS = 65535;
            const std::size_t segments = all_segments ? 65535 : 1;
            const std::size_t names = EHDR + segments * PHDR;  // a run of 64 KiB without NUL
            const std::size_t shoff = names + 65536;
            const std::size_t len = shoff + SECTIONS * SHDR;
            std::uint8_t* file = resident_buffer(len);
            write_header(file, EHDR, static_cast<std::uint16_t>(segments), shoff, SECTIONS, SECTIONS - 1);
            for (std::size_t i = 0; i < segments; ++i) {
                write_segment(file, EHDR + i * PHDR, i % 2 == 0 ? 1 : 6, 0, len);
            }
            for (std::size_t i = 0; i < 65536; ++i) {
                if (file[names + i] == 0) file[names + i] = '.';
            }
            for (std::size_t i = 0; i < SECTIONS; ++i) {
                const bool table = i == SECTIONS - 1;
                write_section(file, shoff + i * SHDR, static_cast<std::uint32_t>(i % 65536),
                              table ? 3 : static_cast<std::uint32_t>(i % 20), table ? 0 : 6,
                              table ? names : 0, table ? 65536 : len, static_cast<std::uint32_t>(SECTIONS - 1 - i));
            }
            *m = extract_measured(file, len);
            return 0;
        }, 120);
        EXPECT_EQ(m->status, ZELT_FX_SUCCESS);
        expect_bounded(*m, end, 3, 8);
    }
}

// The largest input accepted, all of it inside the ELF structures (the
// section-header table ends at the last byte), so that every pass reads
// the whole buffer. Extraction needs a few MiB beyond it.
TEST(ResourceBounds, LargestInputAccepted) {
    SharedArray<Measured> m;
    const ChildEnd end = run_in_child([&] {
        const std::size_t len = ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH;
        std::uint8_t* file = resident_buffer(len);
        const std::size_t shoff = len - 3 * SHDR;
        const std::size_t names = EHDR + PHDR;
        write_header(file, EHDR, 1, shoff, 3, 2);
        write_segment(file, EHDR, 1, 0, len);
        const char table[] = "\0.text\0.shstrtab";
        std::memcpy(file + names, table, sizeof table);
        write_section(file, shoff, 0, 0, 0, 0, 0, 0);
        write_section(file, shoff + SHDR, 1, 1, 6, 4096, shoff - 4096, 0);
        write_section(file, shoff + 2 * SHDR, 7, 3, 0, names, sizeof table, 0);
        *m = extract_measured(file, len);
        return 0;
    }, 300);
    EXPECT_EQ(m->status, ZELT_FX_SUCCESS);
    expect_bounded(*m, end, 0, 8);
}
