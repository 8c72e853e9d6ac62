// The metadata record that precedes the values of a serialized buffer, and
// its JSON text: written compactly in one fixed form, read under wider rules
// (any entry order, whitespace, array forms, ignored extra keys).
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "support/alloc.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::vectors {

// What the extraction that produced the values reports about them.
struct ExtractionMetadata {
    std::uint16_t a;  // the analysed file's e_machine
    std::uint64_t n;  // number of feature vectors
    std::uint64_t l;  // length of each feature vector
    std::uint32_t v;  // extractor version

    bool operator==(const ExtractionMetadata&) const = default;
};

// Version "1.0", the only one the system writes.
struct V1 {
    std::uint32_t n;  // vectors stored after the metadata
    std::uint32_t l;  // values per stored vector
    ExtractionMetadata e;

    bool operator==(const V1&) const = default;
};

// Version "2.0": recognised when read, refused by the buffer reader. `x`
// points into the metadata text and must not outlive it.
struct V2 {
    std::uint32_t n;
    std::uint32_t l;
    std::string_view x;
    std::uint32_t y;
    ExtractionMetadata e;

    bool operator==(const V2&) const = default;
};

using Metadata = std::variant<V1, V2>;

enum class MetadataVersion : std::uint8_t { V1, V2 };

std::uint32_t vector_count(const Metadata& metadata);
std::uint32_t vector_length(const Metadata& metadata);

enum class MetadataErrorKind : std::uint8_t {
    Syntax,             // not one well-formed JSON value with only whitespace around it
    TooDeep,            // more than 127 levels of arrays and objects
    WrongType,          // a value of the wrong JSON type
    InvalidNumber,      // a sign, fraction or exponent where digits were due
    OutOfRange,         // an integer beyond its field's range
    MissingField,
    DuplicateField,
    WrongLength,        // an array form with too few or too many elements
    UnknownVersion,     // a tag other than "1.0" and "2.0"
    UnsupportedVersion, // a recognised version that the reader refuses
};

// The message names the cause; it never leaves the library.
struct MetadataError {
    MetadataErrorKind kind;
    String message;
};

// The compact JSON text of a record:
// {"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5}}
String serialize_metadata(const V1& record);

// Reads exactly the bytes of `text` as one record.
Result<Metadata, MetadataError> deserialize_metadata(Bytes text);

// The two parts that deserialize_metadata reads by their own rules, each on
// a text that holds just that value.
Result<MetadataVersion, MetadataError> deserialize_metadata_version_tag(Bytes text);
Result<ExtractionMetadata, MetadataError> deserialize_extraction_metadata(Bytes text);

}  // namespace quorelfxp::vectors
