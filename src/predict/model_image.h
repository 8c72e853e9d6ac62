// The embedded tree model image (the library's binary model format).
#pragma once

#include <cstdint>

#include "support/bytes.h"

namespace quorelfxp::predict {

// Length of the trained image; the stand-in has the same shape.
inline constexpr std::uint64_t MODEL_IMAGE_SIZE = 6323091;

// The whole image, addressable for the life of the process.
Bytes embedded_model_image();

}  // namespace quorelfxp::predict
