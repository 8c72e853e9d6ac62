// The trained parameters of the n-gram embedding network, built into the
// library as read-only data, and the matrix views through which the layers
// read the two weight matrices.
#pragma once

#include <cstddef>
#include <span>

namespace quorelfxp::ngram {

inline constexpr std::size_t EMBEDDING_INPUTS = 8;
inline constexpr std::size_t EMBEDDING_COLUMNS = 64;
inline constexpr std::size_t EMBEDDING_PARAMETER_COUNT =
    EMBEDDING_INPUTS * EMBEDDING_COLUMNS + EMBEDDING_COLUMNS * EMBEDDING_COLUMNS +
    4 * EMBEDDING_COLUMNS;

// A row-major view of constant doubles.
struct MatrixView {
    const double* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t row_stride = 0;
    std::size_t col_stride = 0;

    double at(std::size_t r, std::size_t c) const { return data[r * row_stride + c * col_stride]; }
};

// All parameters in the order W1, B1, ALPHA1, W2, B2, ALPHA2.
std::span<const double, EMBEDDING_PARAMETER_COUNT> embedding_parameters();

// Built once per process on first use, safely under concurrent first calls.
const MatrixView& embedding_w1();  // 8 x 64
const MatrixView& embedding_w2();  // 64 x 64

std::span<const double, EMBEDDING_COLUMNS> embedding_b1();
std::span<const double, EMBEDDING_COLUMNS> embedding_alpha1();
std::span<const double, EMBEDDING_COLUMNS> embedding_b2();
std::span<const double, EMBEDDING_COLUMNS> embedding_alpha2();

}  // namespace quorelfxp::ngram
