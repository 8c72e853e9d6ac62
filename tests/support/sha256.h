// SHA-256 for pinning whole outputs in golden tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorelfxp::testing {

std::string sha256_hex(const std::vector<std::uint8_t>& data);

}  // namespace quorelfxp::testing
