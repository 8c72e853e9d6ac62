// The metadata reader on arbitrary text: a record or an error, never a crash,
// and a record it accepts survives being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "support/bytes.h"
#include "vectors/metadata.h"

namespace qx = quorelfxp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto read = qx::vectors::deserialize_metadata(qx::Bytes(data, size));
    if (read.is_ok()) {
        if (const auto* v1 = std::get_if<qx::vectors::V1>(&read.value())) {
            qx::String text = qx::vectors::serialize_metadata(*v1);
            auto again = qx::vectors::deserialize_metadata(
                qx::Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
            if (!again.is_ok() || !(std::get<qx::vectors::V1>(again.value()) == *v1)) {
                std::abort();
            }
        }
    }
    return 0;
}
