// The body of zelt_fx_elf after the pointer checks and the size limit.
#pragma once

#include "quorelfxp.h"
#include "support/bytes.h"
#include "support/status.h"

namespace quorelfxp::api {

FxStatus extract_serialized_feature_vectors(Bytes buffer, SerializedFeatureVectors* out_fvs);

}  // namespace quorelfxp::api
