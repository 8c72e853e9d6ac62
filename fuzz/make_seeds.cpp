// Seed corpora for the fuzz targets: built ELF files of the four flavours, the
// extraction buffers of those, and metadata texts.
#include <cstdio>
#include <string>

#include "elf_builder.h"
#include "quorelfxp.h"

using namespace quorelfxp::testing;

namespace {

// Ends the program on any failure, so a run that exits with 0 has written each file it tried to
// write in full. The directory in path must exist already, because fopen creates files only.
void write(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The fclose result counts too: buffered bytes may reach the disk only at that point, so a
    // full disk can first show up there.
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_ROOT\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    struct Built {
        const char* name;
        Flavour flavour;
        uint16_t machine;
    } built[] = {
        {"elf32-le-386", ELF32_LE, 3},
        {"elf32-be-arm", ELF32_BE, 40},
        {"elf64-le-x86-64", ELF64_LE, 62},
        {"elf64-be-aarch64", ELF64_BE, 183},
    };
    for (const Built& b : built) {
        ByteVec file = minimal_executable(b.flavour, b.machine);
        write(root + "/fx_elf/" + b.name, file.data(), file.size());
        ByteVec header_only = ElfBuilder(b.flavour, b.machine).build();
        write(root + "/fx_elf/" + b.name + "-header", header_only.data(), header_only.size());
        SerializedFeatureVectors fvs{nullptr, 0};
        // A flavour whose extraction fails gets no predict_elf or metadata seed, and the run still
        // goes on.
        if (zelt_fx_elf(file.data(), file.size(), &fvs) == ZELT_FX_SUCCESS) {
            write(root + "/predict_elf/" + b.name, fvs.data, fvs.len);
            // The buffer opens with the metadata length as a big-endian 32-bit number: 00 00 01 02
            // gives 258, and the text is then bytes 4 to 261. Widening before the shift keeps a
            // high first byte out of the sign bit of int.
            uint32_t m = uint32_t{fvs.data[0]} << 24 | uint32_t{fvs.data[1]} << 16 |
                         uint32_t{fvs.data[2]} << 8 | fvs.data[3];
            write(root + "/metadata/" + b.name, fvs.data + 4, m);
            zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
        }
    }
    // The last two texts carry the same values, once by position and once by key, with 2625 = 3 *
    // 875. The third also brings shuffled keys, extra spaces, an unknown key and a number too
    // large for a double.
    const char* texts[] = {
        R"({"v":"2.0","n":0,"l":5,"x":"abc","y":7,"e":{"a":1,"n":2,"l":3,"v":4}})",
        R"(["1.0",1,2625,[62,3,875,5]])",
        R"( { "e" : { "v" : 5, "l" : 875, "n" : 3, "a" : 62 }, "extra": [1e400, {"k": null}], "l" : 2625, "n" : 1, "v" : "1.0" } )",
    };
    int i = 0;
    for (const char* t : texts) {
        write(root + "/metadata/text-" + std::to_string(i++), t, std::char_traits<char>::length(t));
    }
    return 0;
}
