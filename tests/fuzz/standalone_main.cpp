// The fuzz harness without libFuzzer: runs the inputs named on the command line (files, or
// folders whose files are taken in name order) through the harness, for the suite's slice and
// for replaying a crasher in a build without the fuzzer.
//
//   zorbic_fuzz_transcode [--keep-going] [--trace] INPUT...
//
// Prints "FAULT <input>: <what>" for each failed check and stops at the first one unless
// --keep-going; --trace prints each run's outcome. Exits 0 when every input passed, 1 when a
// check failed, 2 on a usage error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/transcode_harness.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    bool keep_going = false;
    bool trace = false;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-going") == 0) {
            keep_going = true;
        } else if (std::strcmp(argv[i], "--trace") == 0) {
            trace = true;
        } else if (fs::is_directory(argv[i])) {
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(argv[i])) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "usage: %s [--keep-going] [--trace] INPUT...\n(no file %s)\n",
                         argv[0], argv[i]);
            return 2;
        }
    }
    try {
        zorbic::fuzz::initialize();
    } catch (const std::exception& e) {
        std::printf("FAULT (warm-up): %s\n", e.what());
        return 1;
    }
    int faults = 0;
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in),
                                             std::istreambuf_iterator<char>()};
        std::string lines;
        try {
            zorbic::fuzz::check_input(data.data(), data.size(), trace ? &lines : nullptr);
            std::printf("ok %s\n%s", input.c_str(), lines.c_str());
        } catch (const zorbic::fuzz::fault& f) {
            ++faults;
            std::printf("%sFAULT %s: %s\n", lines.c_str(), input.c_str(), f.what());
            if (!keep_going || f.run_going()) {
                std::fflush(stdout);
                return 1;
            }
        }
        std::fflush(stdout);
    }
    std::printf("%zu inputs, %d faults\n", inputs.size(), faults);
    return faults == 0 ? 0 : 1;
}
