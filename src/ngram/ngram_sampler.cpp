#include "ngram/ngram_sampler.h"

#include "support/failure.h"

namespace quorelfxp::ngram {

namespace {

std::uint64_t rounded_up_to_1024(std::uint64_t end) {
    check(end <= UINT64_MAX - 1023, "assertion failed: end <= u64::MAX - 1023");
    return (end + 1023) & ~std::uint64_t{1023};
}

}  // namespace

NgramSampler::NgramSampler(Bytes data, std::uint32_t seed)
    : data_(data),
      generator_(MersenneTwister::from_seed(seed)),
      range_(rounded_up_to_1024(data.size())),
      // An empty range draws nothing; leave its reject count 0 rather than
      // divide by zero.
      reject_count_(range_ == 0 ? 0 : (0 - range_) % range_),
      number_of_samples_(data.size() >= 4 ? NGRAM_SAMPLE_COUNT : 0),
      offset_divisor_(data.size() >= 4 ? data.size() - 3 : 0),
      offset_reciprocal_(offset_divisor_ != 0 ? UINT64_MAX / offset_divisor_ : 0) {}

std::uint64_t NgramSampler::draw_sample() {
    check(range_ != 0, "assertion failed: sampling range is not empty");
    const std::uint64_t zone = UINT64_MAX - reject_count_;
    for (;;) {
        const std::uint64_t v = generator_.next_u64();
        const U128 product = static_cast<U128>(v) * range_;
        const auto lo = static_cast<std::uint64_t>(product);
        const auto hi = static_cast<std::uint64_t>(product >> 64);
        if (lo <= zone) {
            return low_ + hi;
        }
    }
}

std::uint64_t NgramSampler::draw_offset() {
    check(offset_divisor_ != 0, "assertion failed: end - 3 != 0");
    const std::uint64_t s = draw_sample();
    // With m = floor((2^64 - 1) / d) >= (2^64 - d) / d and s < 2^64, the
    // estimate floor(s * m / 2^64) lies in (s / d - 1, s / d): it is the
    // quotient or one less, so one subtraction brings r below d.
    const auto q = static_cast<std::uint64_t>((static_cast<U128>(s) * offset_reciprocal_) >> 64);
    std::uint64_t r = s - q * offset_divisor_;
    if (r >= offset_divisor_) {
        r -= offset_divisor_;
    }
    return r;
}

std::optional<std::uint32_t> NgramSampler::next_word() {
    if (samples_drawn_ >= number_of_samples_) {
        return std::nullopt;
    }
    ++samples_drawn_;
    return word_at(draw_offset());
}

std::size_t NgramSampler::next_offsets(std::span<std::uint64_t> out) {
    std::size_t n = 0;
    while (n < out.size() && samples_drawn_ < number_of_samples_) {
        ++samples_drawn_;
        out[n++] = draw_offset();
    }
    return n;
}

std::uint32_t NgramSampler::word_at(std::uint64_t offset) const {
    check(offset <= data_.size() && data_.size() - offset >= 4,
          "assertion failed: offset + 4 <= data.len()");
    return load_u32_be(data_.data() + offset);
}

}  // namespace quorelfxp::ngram
