#include "api/extract.h"

#include <variant>

#include "api/version.h"
#include "elf/file_header.h"
#include "elf/structures_end.h"
#include "ngram/ngram_features.h"
#include "structural/structural_features.h"
#include "support/alloc.h"
#include "support/failure.h"
#include "vectors/feature_vector.h"
#include "vectors/serialized_buffer.h"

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

    // Worked out once: it bounds the n-gram input and feeds the structural
    // values that describe the bytes after the structures.
    const std::uint64_t end = elf::elf_structures_end(header);
    const structural::StructuralFeatures structural = structural::extract_structural_features(header, end);
    const ngram::NgramFeatureBlocks blocks =
        ngram::extract_ngram_embedding_features(buffer.first(static_cast<std::size_t>(end)));

    // Vector k is the structural values followed by n-gram block k; the flat
    // list holds the vectors one after another.
    Vec<float> flat;
    flat.reserve(blocks.size() * vectors::FEATURE_VECTOR_LENGTH);
    for (const ngram::NgramEmbeddingFeatures& block : blocks) {
        Vec<float> ngram_values(block.values.begin(), block.values.end());
        vectors::FeatureVector vector =
            vectors::FeatureVector::concatenate(structural.values(), std::move(ngram_values));
        flat.insert(flat.end(), vector.values().begin(), vector.values().end());
    }

    const vectors::ExtractionMetadata metadata{
        elf::machine_number(header.e_machine),
        blocks.size(),
        vectors::FEATURE_VECTOR_LENGTH,
        EXTRACTOR_VERSION,
    };
    vectors::SerializedBlock block = vectors::serialize_feature_vectors(flat, metadata);
    // The hand-over is the last step and cannot fail.
    *out_fvs = std::move(block).release();
    return FxStatus::Success;
}

}  // namespace quorelfxp::api
