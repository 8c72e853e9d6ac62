#include "predict/model_image.h"

#include <cstddef>

// Defined by model_image.S; hidden, so the shared object does not export them.
extern "C" {
extern const std::uint8_t quorelfxp_model_image[] __attribute__((visibility("hidden")));
extern const std::uint64_t quorelfxp_model_image_size __attribute__((visibility("hidden")));
}

namespace quorelfxp::predict {

Bytes embedded_model_image() {
    return Bytes(quorelfxp_model_image, static_cast<std::size_t>(quorelfxp_model_image_size));
}

}  // namespace quorelfxp::predict
