// What the leak check makes of blocks x264 loses: those x264 allocates inside an
// x264_encoding_scope (its pictures) are left out by the suite's suppressions, those it
// allocates outside one (an encoder's own, made when it opens) are still reported. The blocks
// come from x264's own allocator (x264_malloc, exported by libx264), through the import slot
// the engine points, exactly as x264's pictures do; "lost" means no pointer to them is left
// where the leak check looks. Runs under scripts/sanitize (AddressSanitizer, the suite's
// suppressions); skipped without a shared libx264 behind FFmpeg's codec library.
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "standin/system/ffmpeg/ffmpeg_determinism.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using zorbic::standin::ffmpeg::make_allocations_repeatable;
using zorbic::standin::ffmpeg::x264_encoding_scope;

using x264_malloc_fn = void* (*)(std::int64_t);
using x264_free_fn = void (*)(void*);

struct x264_allocator {
    x264_malloc_fn allocate = nullptr;
    x264_free_fn release = nullptr;
};

// dl_iterate_phdr's visitor: keeps the loader's own name of libx264's file (nothing that can
// throw runs under the C library's frames).
int find_x264(dl_phdr_info* object, std::size_t /*size*/, void* found) noexcept {
    const char* name = object->dlpi_name;
    if (name != nullptr && std::strstr(name, "/libx264.so") != nullptr) {
        *static_cast<const char**>(found) = name;
        return 1;
    }
    return 0;
}

// libx264's allocator, when FFmpeg's codec library brought a shared libx264 in.
x264_allocator loaded_x264() {
    if (avcodec_find_encoder_by_name("libx264") == nullptr) {
        return {};
    }
    const char* path = nullptr;
    dl_iterate_phdr(&find_x264, static_cast<void*>(&path));
    if (path == nullptr) {
        return {};
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return {};
    }
    x264_allocator found;
    found.allocate = reinterpret_cast<x264_malloc_fn>(dlsym(library, "x264_malloc"));
    found.release = reinterpret_cast<x264_free_fn>(dlsym(library, "x264_free"));
    return found;
}

// A block's address kept where the leak check doesn't look for pointers: flipped bits.
constexpr std::uintptr_t flip = ~std::uintptr_t{0};

// The block whose flipped address this is.
void* found(std::uintptr_t flipped) {
    return reinterpret_cast<void*>(flipped ^ flip);  // NOLINT(performance-no-int-to-ptr)
}

// Allocates a block with x264's allocator, inside an x264_encoding_scope or not, and returns
// its address flipped. Not inlined, so that the plain address dies with this frame.
[[gnu::noinline]] std::uintptr_t lost_block(const x264_allocator& x264, bool picture) {
    void* block = nullptr;
    if (picture) {
        const x264_encoding_scope encoding;
        block = x264.allocate(4096);
    } else {
        block = x264.allocate(4096);
    }
    return reinterpret_cast<std::uintptr_t>(block) ^ flip;
}

// Overwrites the stack below the caller, where the plain addresses of lost_block's frames
// were left.
[[gnu::noinline]] void clear_stack() {
    volatile char area[16384];
    for (std::size_t i = 0; i < sizeof area; ++i) {
        area[i] = 0;
    }
}

// The value of `name` in the sanitizer's options, "" when not there.
std::string option(const char* variable, const std::string& name) {
    const char* options = std::getenv(variable);
    if (options == nullptr) {
        return "";
    }
    std::istringstream fields(options);
    std::string field;
    while (std::getline(fields, field, ':')) {
        if (field.rfind(name + "=", 0) == 0) {
            return field.substr(name.size() + 1);
        }
    }
    return "";
}

TEST(X264PictureLeaks, PicturesAreLeftOutAndAnEncodersOwnBlocksAreReported) {
    if (option("LSAN_OPTIONS", "suppressions").find("lsan.supp") == std::string::npos) {
        GTEST_SKIP() << "needs the suite's suppressions (scripts/sanitize)";
    }
    const x264_allocator x264 = loaded_x264();
    if (x264.allocate == nullptr || x264.release == nullptr) {
        GTEST_SKIP() << "no shared libx264 behind FFmpeg's codec library";
    }
    ASSERT_GT(make_allocations_repeatable(), 0) << "libx264's memalign slot wasn't pointed";

    // A lost picture: nothing to report.
    const std::uintptr_t picture = lost_block(x264, true);
    clear_stack();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);

    // A lost block of the encoder's own: reported, as made through the plain path. The report
    // goes to a file of this test's, not among the run's findings.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("zorbic-x264-leaks-" + std::to_string(static_cast<long long>(getpid())));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string prefix = (folder / "report").string();
    __sanitizer_set_report_path(prefix.c_str());
    const std::uintptr_t own = lost_block(x264, false);
    clear_stack();
    const int reported = __lsan_do_recoverable_leak_check();
    const std::string run_path = option("ASAN_OPTIONS", "log_path");
    __sanitizer_set_report_path(run_path.empty() ? "stderr" : run_path.c_str());

    x264.release(found(picture));
    x264.release(found(own));

    EXPECT_EQ(reported, 1);
    std::string report;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path());
        report += std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove_all(folder);
    EXPECT_NE(report.find("Direct leak of 4096 byte(s) in 1 object(s)"), std::string::npos)
        << report;
    EXPECT_NE(report.find("zeroed_memalign"), std::string::npos) << report;
    EXPECT_EQ(report.find("x264_picture_memalign"), std::string::npos) << report;
}

}  // namespace
