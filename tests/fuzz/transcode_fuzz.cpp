// libFuzzer's entry to the fuzz harness (transcode_harness.h): a failed check prints what
// failed and aborts, so that the fuzzer keeps the input as a crasher.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/fuzz/transcode_harness.h"

namespace {

[[noreturn]] void report_and_abort(const char* what) {
    std::fprintf(stderr, "zorbic-fuzz: FAULT: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

// Called by libFuzzer once, before the first input (main thread).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    try {
        zorbic::fuzz::initialize();
    } catch (const std::exception& e) {
        report_and_abort(e.what());
    }
    return 0;
}

// Called by libFuzzer for every input (main thread, one at a time).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        zorbic::fuzz::check_input(data, size, nullptr);
    } catch (const std::exception& e) {
        report_and_abort(e.what());
    }
    return 0;
}
