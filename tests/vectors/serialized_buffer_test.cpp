/*
 * Checks the serialized form of feature vectors: a 4-byte length M, M bytes of metadata text, the
 * values as 4-byte floats, and an Adler-32 over all that precedes it, with every number
 * big-endian. Some tests serialize values and read them back. Others lay out the bytes with
 * assemble, so that they can choose a length, text or value section that does not fit the rest.
 * status_of reduces a read to a single status, which lets tables of cases show which check answers
 * first.
 */
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/failure.h"
#include "vectors/serialized_buffer.h"
#include "reference_adler32.h"

using namespace quorelfxp;
using namespace quorelfxp::vectors;
using quorelfxp::testing::reference_adler32;

namespace {

using Buffer = std::vector<std::uint8_t>;
using Status = quorelfxp::PredictStatus;

// Overwrites four bytes that must already exist; the buffer does not grow. The highest byte goes
// first, so 59 becomes 00 00 00 3B.
void put_be(Buffer& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::uint32_t get_be(const Buffer& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Needs at least four bytes, since size() - 4 is unsigned and would wrap. Call it after the last
// change to the other bytes, or the reader stops at the checksum.
void recompute_trailer(Buffer& b) { put_be(b, b.size() - 4, reference_adler32(b.data(), b.size() - 4)); }

// A buffer assembled by hand: prefix (M unless overridden), text, value bytes, trailer.
Buffer assemble(const std::string& text, std::size_t value_bytes, std::int64_t prefix = -1) {
    Buffer b(4 + text.size() + value_bytes + 4, 0);
    // A negative prefix stands for the true text length. The parameter has 64 bits so that
    // 0xFFFFFFFF remains usable as an override.
    put_be(b, 0, prefix < 0 ? static_cast<std::uint32_t>(text.size()) : static_cast<std::uint32_t>(prefix));
    std::memcpy(b.data() + 4, text.data(), text.size());
    // The pattern repeats only after 256 bytes, because 7 is odd, so a value read from a wrong
    // offset nearby does not match.
    for (std::size_t i = 0; i < value_bytes; ++i) b[4 + text.size() + i] = static_cast<std::uint8_t>(i * 7 + 1);
    recompute_trailer(b);
    return b;
}

// n and l are inserted as text, so a caller can claim counts that no real value section matches.
// Only version "2.0" adds x and y.
std::string record(const std::string& n, const std::string& l, const std::string& version = "1.0") {
    std::string extra = version == "2.0" ? R"(,"x":"abc","y":7)" : "";
    return R"({"v":")" + version + R"(","n":)" + n + R"(,"l":)" + l + extra + R"(,"e":{"a":62,"n":3,"l":875,"v":5}})";
}

auto read(const Buffer& b) { return deserialize_feature_vectors(Bytes(b.data(), b.size())); }

Status status_of(const Buffer& b) {
    auto r = read(b);
    return r.is_ok() ? Status::Success : r.error();
}

Buffer to_buffer(const SerializedBlock& block) { return Buffer(block.bytes().begin(), block.bytes().end()); }

// 2625 values with the awkward cases spread through them.
std::vector<float> extraction_values() {
    const std::uint32_t specials[] = {0x3F800000u, 0x7FC00000u, 0x7FC00001u, 0xFFFFFFFFu, 0x7F800001u,
                                      0x7F800000u, 0xFF800000u, 0x80000000u, 0x00000000u, 0x00000001u,
                                      0x807FFFFFu, 0x7F7FFFFFu, 0xBF800000u};
    std::vector<float> v(2625);
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Every fifth value is a special pattern, taken in turn: index 0 gets the first, 5 the
        // second and 65 the first again. The 525 places use each pattern at least 40 times.
        v[i] = i % 5 == 0 ? std::bit_cast<float>(specials[(i / 5) % 13]) : static_cast<float>(i) * 0.37f - 400.0f;
    }
    return v;
}

const std::string X86_64_TEXT = R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5}})";

}  // namespace

TEST(SerializedBuffer, WorkedExampleRoundTripsBitForBit) {
    const std::vector<float> values = extraction_values();
    SerializedBlock block = serialize_feature_vectors(values, ExtractionMetadata{62, 3, 875, 5});
    // A copy, because release() empties the block further down while these bytes are still needed
    // for comparison.
    const Buffer b = to_buffer(block);
    // 4 + 59 + 2625 * 4 + 4 = 10567, so the values start at 63 and the trailer at 10563.
    ASSERT_EQ(b.size(), 10567u);
    EXPECT_EQ(get_be(b, 0), 59u);
    EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 63), X86_64_TEXT);
    EXPECT_EQ(get_be(b, 63), 0x3F800000u);  // value 0 is 1.0
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(get_be(b, 63 + 4 * i), std::bit_cast<std::uint32_t>(values[i])) << i;
    }
    EXPECT_EQ(get_be(b, 10563), reference_adler32(b.data(), 10563));

    auto r = read(b);
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value().metadata, (V1{1, 2625, {62, 3, 875, 5}}));
    ASSERT_EQ(r.value().vectors.size(), 1u);
    std::span<const float> read_back = r.value().vectors[0];
    ASSERT_EQ(read_back.size(), 2625u);
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(read_back[i]), std::bit_cast<std::uint32_t>(values[i])) << i;
    }

    // The block is the caller's, released with free.
    SerializedFeatureVectors handed = std::move(block).release();
    EXPECT_EQ(handed.len, 10567u);
    EXPECT_EQ(std::memcmp(handed.data, b.data(), b.size()), 0);
    // After release the block must no longer hold the memory that the caller frees below.
    EXPECT_EQ(block.bytes().size(), 0u);
    std::free(handed.data);
}

TEST(SerializedBuffer, ExtractionBufferLengthFollowsTheMachine) {
    const std::vector<float> values = extraction_values();
    struct Case {
        std::uint16_t machine;
        std::size_t length;
    };
    // The machine's digits lengthen the text from 58 to 60 characters, and the other 10508 bytes
    // stay the same in number.
    for (Case c : {Case{3, 10566}, Case{40, 10567}, Case{62, 10567}, Case{183, 10568}}) {
        SerializedBlock block = serialize_feature_vectors(values, ExtractionMetadata{c.machine, 3, 875, 5});
        EXPECT_EQ(block.bytes().size(), c.length);
        EXPECT_EQ(read(to_buffer(block)).value().metadata.e.a, c.machine);
    }
}

TEST(SerializedBuffer, WritesAnyNumberOfValues) {
    // The writer records one vector holding all the values, whatever their count. With no values
    // there is still one vector, of length 0.
    for (std::size_t count : {0u, 1u, 31u, 40000u}) {
        std::vector<float> values(count, -0.0f);
        SerializedBlock block = serialize_feature_vectors(values, ExtractionMetadata{1, 2, 3, 4});
        auto r = read(to_buffer(block));
        ASSERT_TRUE(r.is_ok()) << count;
        EXPECT_EQ(r.value().metadata, (V1{1, static_cast<std::uint32_t>(count), {1, 2, 3, 4}}));
        ASSERT_EQ(r.value().vectors.size(), 1u);
        EXPECT_EQ(r.value().vectors[0].size(), count);
    }
}

TEST(SerializedBuffer, EverySingleByteChangeFailsTheChecksum) {
    const Buffer good = to_buffer(serialize_feature_vectors(extraction_values(), ExtractionMetadata{62, 3, 875, 5}));
    Buffer b = good;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // None of these masks is zero, so the byte always changes. A changed byte before the
        // trailer moves the low Adler-32 sum by at most 255, less than the modulus 65521, so the
        // sums cannot agree again.
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            b[i] ^= flip;
            ASSERT_EQ(status_of(b), Status::SerializedFeatureVectorsChecksumFailure) << i << " " << int{flip};
            b[i] = good[i];
        }
    }
}

TEST(SerializedBuffer, ShortBuffersAreOfIncorrectLength) {
    const Buffer good = assemble(X86_64_TEXT, 2625 * 4);
    // Eight bytes are the least that hold the prefix and the trailer, with nothing between them.
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(status_of(Buffer(good.begin(), good.begin() + static_cast<long>(n))),
                  Status::SerializedFeatureVectorsIncorrectLength);
        EXPECT_EQ(status_of(Buffer(n, 0)), Status::SerializedFeatureVectorsIncorrectLength);
        EXPECT_EQ(status_of(Buffer(n, 0xFF)), Status::SerializedFeatureVectorsIncorrectLength);
    }
    // Adler-32 of four zero bytes is 0x00040001: past the checksum and the
    // length test, an empty metadata text fails.
    EXPECT_EQ(status_of(Buffer{0, 0, 0, 0, 0, 4, 0, 1}), Status::SerializedFeatureVectorsMetadataFailure);
}

TEST(SerializedBuffer, ChecksInTheirOrder) {
    using S = Status;
    const std::size_t values = 2625 * 4;
    Buffer bad_trailer_and_prefix = assemble(X86_64_TEXT, values, 100000);
    bad_trailer_and_prefix.back() ^= 1;
    Buffer huge_prefix_bad_trailer = assemble(X86_64_TEXT, values, 0xFFFFFFFF);
    // The values start at byte 63, so byte 70 lies among them, and the stored trailer no longer
    // matches.
    huge_prefix_bad_trailer[70] ^= 1;
    const Buffer plain = assemble(X86_64_TEXT, values);
    struct Case {
        const char* what;
        Buffer buffer;
        Status status;
    };
    // With L the buffer's length, the largest prefix that fits is L - 8. It takes the values into
    // the text, which then fails as metadata, while L - 7 is already a wrong length. A version-two
    // record fails as metadata only when its values have the right length, so the length is judged
    // first. For 1073741824 vectors of 4 values the byte count is 2^34, whose low 32 bits are
    // zero: 32-bit arithmetic would accept the empty section.
    const Case cases[] = {
        {"valid", plain, S::Success},
        {"bad trailer and bad prefix", bad_trailer_and_prefix, S::SerializedFeatureVectorsChecksumFailure},
        {"bad value byte and huge prefix", huge_prefix_bad_trailer, S::SerializedFeatureVectorsChecksumFailure},
        {"prefix L - 7", assemble(X86_64_TEXT, values, static_cast<std::int64_t>(X86_64_TEXT.size() + values + 1)),
         S::SerializedFeatureVectorsIncorrectLength},
        {"prefix 0xFFFFFFFF", assemble(X86_64_TEXT, values, 0xFFFFFFFF), S::SerializedFeatureVectorsIncorrectLength},
        {"prefix covers the values", assemble(X86_64_TEXT, values, static_cast<std::int64_t>(X86_64_TEXT.size() + values)),
         S::SerializedFeatureVectorsMetadataFailure},
        {"bad metadata, bad value length", assemble(R"({"v":"1.0"})", 3), S::SerializedFeatureVectorsMetadataFailure},
        {"value section one value short", assemble(X86_64_TEXT, values - 4), S::SerializedFeatureVectorsIncorrectLength},
        {"value section one byte long", assemble(X86_64_TEXT, values + 1), S::SerializedFeatureVectorsIncorrectLength},
        {"v2, matching values", assemble(record("1", "2625", "2.0"), values), S::SerializedFeatureVectorsMetadataFailure},
        {"v2, values short", assemble(record("1", "2625", "2.0"), values - 4), S::SerializedFeatureVectorsIncorrectLength},
        {"v2, empty values", assemble(record("1", "2625", "2.0"), 0), S::SerializedFeatureVectorsIncorrectLength},
        {"v2 with escaped x, values short", assemble(R"(["2.0",1,1,"a\nb",7,[62,3,875,5]])", 0),
         S::SerializedFeatureVectorsMetadataFailure},
        {"n and l of 4294967295, no values", assemble(record("4294967295", "4294967295"), 0),
         S::SerializedFeatureVectorsIncorrectLength},
        {"n and l of 4294967295, 16 bytes", assemble(record("4294967295", "4294967295"), 16),
         S::SerializedFeatureVectorsIncorrectLength},
        {"n x l x 4 beyond 32 bits", assemble(record("1073741824", "4"), 0),
         S::SerializedFeatureVectorsIncorrectLength},
    };
    for (const Case& c : cases) EXPECT_EQ(status_of(c.buffer), c.status) << c.what;
}

TEST(SerializedBuffer, MetadataMayBeFollowedOnlyByWhitespace) {
    const std::size_t values = 2625 * 4;
    EXPECT_EQ(status_of(assemble(X86_64_TEXT + "  \n \r\n\t", values)), Status::Success);
    // The tail counts towards M, so the reader meets it as part of the text and not as the first
    // value bytes.
    for (const std::string& tail : {std::string("x"), std::string(","), std::string("0"), std::string("{}"),
                                    std::string(1, '\0'), std::string(" \0", 2), std::string("\x80")}) {
        EXPECT_EQ(status_of(assemble(X86_64_TEXT + tail, values)), Status::SerializedFeatureVectorsMetadataFailure)
            << tail.size();
    }
    // Only the M bytes are metadata: a text cut short there fails even though the rest follows.
    Buffer cut = assemble(X86_64_TEXT, values, static_cast<std::int64_t>(X86_64_TEXT.size() - 1));
    EXPECT_EQ(status_of(cut), Status::SerializedFeatureVectorsMetadataFailure);
}

TEST(SerializedBuffer, CutsValuesIntoTheRecordsVectors) {
    const std::string text = record("2", "3");
    // Two vectors of three 4-byte values take 24 bytes.
    const Buffer b = assemble(text, 24);
    auto r = read(b);
    ASSERT_TRUE(r.is_ok());
    const VectorList& list = r.value().vectors;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.vector_length(), 3u);
    const std::size_t m = text.size();
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(list[i].size(), 3u);
        for (std::size_t j = 0; j < 3; ++j) {
            // Vectors lie one after another: list[1][2] is value 3 * 1 + 2 = 5, found 20 bytes
            // into the value section.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(list[i][j]), get_be(b, 4 + m + 4 * (3 * i + j))) << i << j;
        }
    }
}

TEST(SerializedBuffer, EmptyValueSections) {
    // With n = 0 the section is empty whatever l claims, even its largest value.
    for (const char* l : {"0", "7", "4294967295"}) {
        auto r = read(assemble(record("0", l), 0));
        ASSERT_TRUE(r.is_ok()) << l;
        EXPECT_TRUE(r.value().vectors.empty());
    }
    // l = 0 lets a tiny buffer claim 4294967295 vectors: they cost no memory.
    auto r = read(assemble(record("4294967295", "0"), 0));
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value().vectors.size(), 4294967295u);
    EXPECT_EQ(r.value().vectors[4294967294u].size(), 0u);
    // A capacity of zero shows that no storage was set aside for the claimed vectors.
    EXPECT_EQ(std::move(r.value().vectors).into_values().capacity(), 0u);
}

TEST(SerializedBuffer, LengthConversionsAreInternalFailures) {
    // The largest 32-bit value still passes; the next one, 4294967296, must fail.
    EXPECT_EQ(checked_u32(4294967295u, "feature vector length overflowed u32"), 4294967295u);
    try {
        (void)checked_u32(4294967296u, "feature vector length overflowed u32");
        ADD_FAILURE() << "no failure";
    } catch (const InternalFailure& f) {
        std::string message(f.message().data(), f.message().size());
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the given text.
        EXPECT_EQ(message.rfind("feature vector length overflowed u32: ", 0), 0u) << message;
        EXPECT_NE(message.find("4294967296"), std::string::npos) << message;
    }
}
