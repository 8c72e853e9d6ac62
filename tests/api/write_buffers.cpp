// Writes the serialized buffers of a fixed set of built ELF files and of the
// files named on the command line into a folder, one file per input, so that
// two builds (for example x86-64 and aarch64) can be compared byte for byte.
#include <cstdio>
#include <string>

#include "elf_builder.h"
#include "quorelfxp.h"

using namespace quorelfxp::testing;

namespace {

bool write_buffer(const std::string& out_dir, const std::string& name, const ByteVec& input) {
    static const uint8_t empty = 0;
    SerializedFeatureVectors fvs{nullptr, 0};
    FxStatus status = zelt_fx_elf(input.empty() ? &empty : input.data(), input.size(), &fvs);
    std::string path = out_dir + "/" + name + ".fvs";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    // A status other than success is recorded too: both builds must agree on it.
    std::fprintf(f, "status %u\n", static_cast<unsigned>(status));
    if (status == ZELT_FX_SUCCESS) {
        std::fwrite(fvs.data, 1, fvs.len, f);
        zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    }
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR [FILE...]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    struct Built {
        const char* name;
        Flavour flavour;
        uint16_t machine;
    } built[] = {
        {"built-elf32-le-386", ELF32_LE, 3},
        {"built-elf32-be-arm", ELF32_BE, 40},
        {"built-elf64-le-x86-64", ELF64_LE, 62},
        {"built-elf64-be-aarch64", ELF64_BE, 183},
    };
    bool ok = true;
    for (const Built& b : built) {
        ok &= write_buffer(out, b.name, minimal_executable(b.flavour, b.machine));
    }
    for (int i = 2; i < argc; ++i) {
        std::string path = argv[i];
        ByteVec input = read_file(path);
        ok &= write_buffer(out, path.substr(path.find_last_of('/') + 1), input);
    }
    return ok ? 0 : 1;
}
