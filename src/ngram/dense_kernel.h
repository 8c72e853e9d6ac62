// The embedding's dense layers at the vector unit's rate: a register-blocked
// kernel, compiled once per instruction set and chosen at run time, that gives
// exactly the bits of `dense_layer_reference` followed by `prelu_columns`.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "ngram/embedding_weights.h"

namespace quorelfxp::ngram {

// The instruction sets the kernel is built for. `Baseline` is what every CPU
// of the target architecture has: SSE2 on x86-64, NEON on aarch64.
enum class DenseKernel : unsigned char { Baseline, Avx2, Avx512 };

std::string_view dense_kernel_name(DenseKernel kernel);

// The kernels of this build that this CPU can run, baseline first.
std::span<const DenseKernel> supported_dense_kernels();

// The widest of them, chosen once per process.
DenseKernel widest_dense_kernel();

// out = prelu(x * w + bias, slopes) for `rows` rows of `w.rows` inputs (at
// most 64), with x, out and w row-major, w of 64 columns. Each element is summed
// over the inputs in ascending order from +0.0, every product and sum rounded
// on its own and the bias added after the sum, as in the reference loop;
// only independent output elements share vector lanes. Runs `kernel`, which
// must be one of `supported_dense_kernels()`.
void dense_prelu_layer(DenseKernel kernel, const double* x, std::size_t rows, const MatrixView& w,
                       std::span<const double, EMBEDDING_COLUMNS> bias,
                       std::span<const double, EMBEDDING_COLUMNS> slopes, double* out);

}  // namespace quorelfxp::ngram
