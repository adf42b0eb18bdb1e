// Whether a thread must not block, from the system's own answer for threads that entered a
// single-threaded or the multithreaded apartment.
#include <gtest/gtest.h>

#include <thread>

#include "platform/apartment.h"

namespace zorbic::tests {
namespace {

TEST(SingleThreadedApartment, OfTheThreadsRealApartment) {
    bool in_sta = false;
    bool in_mta = true;
    std::thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        in_sta = in_single_threaded_apartment();
        CoUninitialize();
    }).join();
    std::thread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        in_mta = in_single_threaded_apartment();
        CoUninitialize();
    }).join();
    EXPECT_TRUE(in_sta);
    EXPECT_FALSE(in_mta);
}

}  // namespace
}  // namespace zorbic::tests
