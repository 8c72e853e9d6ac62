/*
 * Serves the network's parameters as views into one flat array of doubles linked into the program.
 * The first accessor to run triggers the size check and, on a big-endian host, the byte swap;
 * later calls reuse the resulting pointer. The views own nothing and stay valid for the life of
 * the process.
 */
#include "ngram/embedding_weights.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "support/failure.h"

// Defined by the generated assembler file that includes the weights file.
extern "C" {
// Declared without a bound, so the compiler can't know its length; the separate size, in bytes, is
// what load_parameters checks.
extern const double quorelfxp_embedding_weights[];
extern const std::uint64_t quorelfxp_embedding_weights_size;
}

namespace quorelfxp::ngram {

namespace {

// Offsets count doubles, not bytes. Each layer stores weights, biases, then slopes: the first at
// 0, 512 and 576, the second at 640, 4736 and 4800, ending at 4864. The order must match the data,
// as the assertion below proves only the total.
constexpr std::size_t W1_OFFSET = 0;
constexpr std::size_t B1_OFFSET = W1_OFFSET + EMBEDDING_INPUTS * EMBEDDING_COLUMNS;
constexpr std::size_t ALPHA1_OFFSET = B1_OFFSET + EMBEDDING_COLUMNS;
constexpr std::size_t W2_OFFSET = ALPHA1_OFFSET + EMBEDDING_COLUMNS;
constexpr std::size_t B2_OFFSET = W2_OFFSET + EMBEDDING_COLUMNS * EMBEDDING_COLUMNS;
constexpr std::size_t ALPHA2_OFFSET = B2_OFFSET + EMBEDDING_COLUMNS;
static_assert(ALPHA2_OFFSET + EMBEDDING_COLUMNS == EMBEDDING_PARAMETER_COUNT);

const double* load_parameters() {
    check(quorelfxp_embedding_weights_size == EMBEDDING_PARAMETER_COUNT * sizeof(double),
          "assertion failed: embedding weights hold 4864 doubles");
    if constexpr (std::endian::native == std::endian::little) {
        return quorelfxp_embedding_weights;
    } else {
        // The data is little-endian; a big-endian host reads a swapped copy.
        static std::array<double, EMBEDDING_PARAMETER_COUNT> swapped = [] {
            std::array<double, EMBEDDING_PARAMETER_COUNT> out{};
            for (std::size_t i = 0; i < out.size(); ++i) {
                std::uint64_t bits;
                // Read as an integer, since the unswapped bytes are not yet the intended double
                // and should not pass through a floating-point load.
                std::memcpy(&bits, quorelfxp_embedding_weights + i, sizeof bits);
                out[i] = std::bit_cast<double>(__builtin_bswap64(bits));
            }
            return out;
        }();
        return swapped.data();
    }
}

const double* parameters() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const double* const p = load_parameters();
    return p;
}

MatrixView make_view(std::size_t offset, std::size_t rows) {
    // The second matrix needs 640 + 64 * 64 = 4736 values, which fits; one that ran past the array
    // would fail here before a view exists.
    check(offset + rows * EMBEDDING_COLUMNS <= EMBEDDING_PARAMETER_COUNT,
          "assertion failed: weights hold rows * 64 values");
    // A row stride of 64 and a column stride of 1 are what dense_prelu_layer requires of its
    // weights.
    return MatrixView{parameters() + offset, rows, EMBEDDING_COLUMNS, EMBEDDING_COLUMNS, 1};
}

std::span<const double, EMBEDDING_COLUMNS> columns_at(std::size_t offset) {
    return std::span<const double, EMBEDDING_COLUMNS>(parameters() + offset, EMBEDDING_COLUMNS);
}

}  // namespace

std::span<const double, EMBEDDING_PARAMETER_COUNT> embedding_parameters() {
    return std::span<const double, EMBEDDING_PARAMETER_COUNT>(parameters(),
                                                              EMBEDDING_PARAMETER_COUNT);
}

const MatrixView& embedding_w1() {
    static const MatrixView view = make_view(W1_OFFSET, EMBEDDING_INPUTS);
    return view;
}

const MatrixView& embedding_w2() {
    static const MatrixView view = make_view(W2_OFFSET, EMBEDDING_COLUMNS);
    return view;
}

// Biases and slopes have one value per output column, so each span's fixed length of 64 matches
// the layer functions' parameters at compile time.
std::span<const double, EMBEDDING_COLUMNS> embedding_b1() { return columns_at(B1_OFFSET); }
std::span<const double, EMBEDDING_COLUMNS> embedding_alpha1() { return columns_at(ALPHA1_OFFSET); }
std::span<const double, EMBEDDING_COLUMNS> embedding_b2() { return columns_at(B2_OFFSET); }
std::span<const double, EMBEDDING_COLUMNS> embedding_alpha2() { return columns_at(ALPHA2_OFFSET); }

}  // namespace quorelfxp::ngram
