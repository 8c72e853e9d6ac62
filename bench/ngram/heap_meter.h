// Peak heap use of a stretch of code: the benchmark program replaces the C
// allocator's entry points with counting ones, so every allocation of the
// library (and of the C++ runtime underneath it) is seen.
#pragma once

#include <cstddef>

namespace heap_meter {

// Starts a measurement: the peak is reset to the bytes live now.
void start();

// The most bytes live at once since start(), minus those live at start().
std::size_t peak_since_start();

}  // namespace heap_meter
