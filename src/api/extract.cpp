#include "api/extract.h"

#include <variant>

#include "elf/file_header.h"
#include "support/failure.h"

namespace quorelfxp::api {

namespace {

FxStatus status_of(const elf::HeaderParseError& e) {
    if (std::holds_alternative<elf::ProgramHeaderTableOutOfBounds>(e)) {
        return FxStatus::ProgramHeadersOutOfBounds;
    }
    const auto& header_error = std::get<elf::FileHeaderError>(e);
    if (std::holds_alternative<elf::MachineWithoutWordSize>(header_error)) {
        return FxStatus::UnsupportedMachine;
    }
    return FxStatus::InvalidElf;
}

bool machine_accepted(elf::Machine m) {
    const std::uint16_t n = elf::machine_number(m);
    return n == elf::EM_386 || n == elf::EM_ARM || n == elf::EM_X86_64 || n == elf::EM_AARCH64;
}

}  // namespace

FxStatus extract_serialized_feature_vectors(Bytes buffer, SerializedFeatureVectors* out_fvs) {
    auto parsed = elf::parse_file_header(buffer);
    if (!parsed.is_ok()) {
        return status_of(parsed.error());
    }
    const elf::FileHeader& header = parsed.value();
    if (!machine_accepted(header.e_machine)) {
        return FxStatus::UnsupportedMachine;
    }
    (void)out_fvs;
    fail("extraction of feature values is not available yet");
}

}  // namespace quorelfxp::api
