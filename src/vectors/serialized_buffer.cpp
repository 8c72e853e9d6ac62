/*
 * Turns a span of floats plus extraction metadata into one checksummed byte block, and turns such
 * a block back into vectors. Writing builds everything in a GrowingBlock, whose malloc storage
 * then passes to a SerializedBlock and, through release, to the caller. Reading works in stages:
 * each length or offset taken from the buffer is checked before a later step relies on it, and the
 * first failed check decides the returned status. The result holds its own copies of the record
 * and the values.
 */
#include "vectors/serialized_buffer.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <variant>

#include <zlib.h>

#include "support/failure.h"

namespace quorelfxp::vectors {

namespace {

// In the compact form of metadata.h the longest text is 113 bytes, so with the 4-byte prefix it
// fits without a reallocation.
constexpr std::size_t INITIAL_ROOM = 128;
constexpr std::size_t PREFIX_LENGTH = 4;
constexpr std::size_t TRAILER_LENGTH = 4;

std::uint32_t adler32_of(Bytes bytes) {
    // The first call, with a null pointer, yields Adler-32's starting value, 1. The _z variant
    // takes a size_t length, so a large buffer needs no splitting.
    uLong sum = adler32_z(0L, Z_NULL, 0);
    sum = adler32_z(sum, bytes.data(), bytes.size());
    return static_cast<std::uint32_t>(sum);
}

// The writer's block: C allocator throughout, so that free releases the result.
class GrowingBlock {
public:
    explicit GrowingBlock(std::size_t room) : data_(static_cast<std::uint8_t*>(checked_malloc(room))), room_(room) {}
    GrowingBlock(const GrowingBlock&) = delete;
    GrowingBlock& operator=(const GrowingBlock&) = delete;
    ~GrowingBlock() { std::free(data_); }

    std::size_t size() const { return size_; }
    std::uint8_t* data() { return data_; }

    // Makes room for `extra` more bytes: at least twice the old room.
    std::uint8_t* grow_by(std::size_t extra) {
        const std::size_t needed = saturating_add(size_, extra);
        if (needed > room_) {
            // Example: 63 bytes used of 128, and 2625 floats add 10500, so needed = 10563 beats
            // the doubled 256. The 4-byte trailer then needs 10567 and doubles the room to 21126,
            // which finish cuts back to 10567.
            const std::size_t room = std::max({saturating_mul(room_, 2), needed, std::size_t{8}});
            resize_allocation(room);
        }
        // The pointer holds only until the next growth, which may move the block.
        std::uint8_t* at = data_ + size_;
        size_ = needed;
        return at;
    }

    // `bytes` must not point into this block, since growing can move the storage before the copy.
    void append(const void* bytes, std::size_t n) { std::memcpy(grow_by(n), bytes, n); }

    void insert_front(const void* bytes, std::size_t n) {
        // Taken before grow_by, which advances size_. The ranges moved below can overlap, hence
        // memmove.
        const std::size_t old_size = size_;
        grow_by(n);
        std::memmove(data_ + n, data_, old_size);
        std::memcpy(data_, bytes, n);
    }

    // Shrinks the allocation to the contents and hands it over.
    SerializedBlock finish() {
        if (room_ > size_) resize_allocation(size_);
        SerializedBlock block(data_, size_);
        // Ownership has passed on; the null pointer makes the destructor's free do nothing.
        data_ = nullptr;
        return block;
    }

private:
    void resize_allocation(std::size_t room) {
        void* moved = std::realloc(data_, room);
        if (moved == nullptr) allocation_failed(room);
        data_ = static_cast<std::uint8_t*>(moved);
        room_ = room;
    }

    std::uint8_t* data_;
    std::size_t room_;
    std::size_t size_ = 0;
};

}  // namespace

SerializedBlock& SerializedBlock::operator=(SerializedBlock&& other) noexcept {
    // Without this test a self-move would free the block and then keep the dangling pointer.
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        len_ = other.len_;
        other.data_ = nullptr;
        other.len_ = 0;
    }
    return *this;
}

SerializedBlock::~SerializedBlock() { std::free(data_); }

SerializedFeatureVectors SerializedBlock::release() && noexcept {
    SerializedFeatureVectors out{data_, len_};
    data_ = nullptr;
    len_ = 0;
    return out;
}

std::uint32_t checked_u32(std::uint64_t value, std::string_view what) {
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        String message(what.data(), what.size());
        message += format(": %" PRIu64 " lies outside the range of an unsigned 32-bit integer", value);
        fail(message);
    }
    return static_cast<std::uint32_t>(value);
}

SerializedBlock serialize_feature_vectors(std::span<const float> values, const ExtractionMetadata& e) {
    const V1 record{1, checked_u32(values.size(), "feature vector length overflowed u32"), e};

    GrowingBlock block(INITIAL_ROOM);
    const String text = serialize_metadata(record);
    block.append(text.data(), text.size());

    std::uint8_t prefix[PREFIX_LENGTH];
    store_u32_be(prefix, checked_u32(text.size(), "metadata length overflowed u32"));
    // Inserted before the values are written, so only the short metadata text has to shift.
    block.insert_front(prefix, sizeof prefix);

    std::uint8_t* out = block.grow_by(values.size() * 4);
    for (float value : values) {
        // Copies the bit pattern, so negative zero and NaN payloads survive; 1.0f is stored as 3F
        // 80 00 00.
        store_u32_be(out, std::bit_cast<std::uint32_t>(value));
        out += 4;
    }

    std::uint8_t trailer[TRAILER_LENGTH];
    // Covers prefix, metadata and values, and must be computed before the append changes size().
    store_u32_be(trailer, adler32_of(Bytes(block.data(), block.size())));
    block.append(trailer, sizeof trailer);
    return block.finish();
}

VectorList::VectorList(std::uint32_t count, std::uint32_t length, Vec<float> values)
    : count_(count), length_(length), values_(std::move(values)) {
    // Tests the member because the parameter has been moved from. The product is taken in 64 bits,
    // where two 32-bit factors cannot overflow.
    check(values_.size() == static_cast<std::uint64_t>(count) * length,
          "assertion failed: values.len() == count * length");
}

std::span<const float> VectorList::operator[](std::size_t i) const {
    check(i < count_, "assertion failed: index < count");
    return std::span<const float>(values_).subspan(i * length_, length_);
}

Result<DeserializedFeatureVectors, PredictStatus> deserialize_feature_vectors(Bytes buffer) {
    const std::size_t total = buffer.size();
    // Keeps the subtractions below from wrapping around.
    if (total < PREFIX_LENGTH + TRAILER_LENGTH) {
        return err(PredictStatus::SerializedFeatureVectorsIncorrectLength);
    }
    // The whole buffer is verified before any of it is interpreted.
    const std::size_t trailer_at = total - TRAILER_LENGTH;
    if (adler32_of(buffer.first(trailer_at)) != load_u32_be(buffer.data() + trailer_at)) {
        return err(PredictStatus::SerializedFeatureVectorsChecksumFailure);
    }
    const std::uint32_t metadata_length = load_u32_be(buffer.data());
    // Compares with the bytes left over instead of adding to metadata_length; passing it also
    // keeps data_length from going below zero.
    if (metadata_length > total - PREFIX_LENGTH - TRAILER_LENGTH) {
        return err(PredictStatus::SerializedFeatureVectorsIncorrectLength);
    }
    auto metadata = deserialize_metadata(buffer.subspan(PREFIX_LENGTH, metadata_length));
    if (!metadata.is_ok()) {
        return err(PredictStatus::SerializedFeatureVectorsMetadataFailure);
    }
    const std::uint32_t n = vector_count(metadata.value());
    const std::uint32_t l = vector_length(metadata.value());
    const std::uint64_t data_length = total - PREFIX_LENGTH - TRAILER_LENGTH - metadata_length;
    const std::uint64_t value_count = static_cast<std::uint64_t>(n) * l;  // below 2^64
    // A product too large saturates, and no data length reaches 2^64 - 1.
    if (saturating_mul(value_count, 4) != data_length) {
        return err(PredictStatus::SerializedFeatureVectorsIncorrectLength);
    }
    // Comes after the length test, so a "2.0" record with a mismatched value section gets the
    // length status instead.
    const V1* record = std::get_if<V1>(&metadata.value());
    if (record == nullptr) {
        // Version "2.0" is recognised but this reader serves only "1.0".
        return err(PredictStatus::SerializedFeatureVectorsMetadataFailure);
    }

    // value_count x 4 bytes lie in the buffer, so this storage is bounded by its length.
    Vec<float> values;
    values.reserve(static_cast<std::size_t>(value_count));
    const std::uint8_t* in = buffer.data() + PREFIX_LENGTH + metadata_length;
    for (std::uint64_t i = 0; i < value_count; ++i, in += 4) {
        values.push_back(std::bit_cast<float>(load_u32_be(in)));
    }
    return DeserializedFeatureVectors{*record, VectorList(n, l, std::move(values))};
}

}  // namespace quorelfxp::vectors
