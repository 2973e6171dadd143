// The performance file reader's promises, checked on any input; the libFuzzer entry point
// in PerformanceFileFuzz.cpp traps where checkPerformanceFileRead finds one broken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modeltest {

// Null when reading the bytes kept every promise, else which one it broke.
const char* checkPerformanceFileRead(const uint8_t* data, size_t size);

} // namespace modeltest

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
