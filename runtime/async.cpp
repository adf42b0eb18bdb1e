/*
 * Turns a timeout in seconds into whole milliseconds, or sets a Python error and throws.
 */
#include "runtime/async.h"

namespace py::detail::async {

std::uint32_t timeout_milliseconds(double seconds) {
    // NaN fails every ordered comparison, so without this test it would be reported below as too
    // large.
    if (std::isnan(seconds)) {
        PyErr_SetString(PyExc_ValueError, "Invalid value NaN (not a number)");
        throw python_exception{};
    }
    if (seconds < 0) {
        PyErr_SetString(PyExc_ValueError, "timeout value must be a non-negative number");
        throw python_exception{};
    }
    // 0xFFFFFFFF milliseconds means no limit, so the largest timeout is just below it.
    constexpr double limit = 4294967.295;
    if (!(seconds < limit)) {
        PyErr_SetString(PyExc_OverflowError, "timeout value is too large");
        throw python_exception{};
    }
    // For example, 0.0009765625 s becomes 9765 ticks, then 0 ms: a wait that does not block.
    const auto ticks = static_cast<std::int64_t>(seconds * 10'000'000.0);
    const std::int64_t milliseconds = ticks / 10'000;
    return static_cast<std::uint32_t>(milliseconds);
}

}  // namespace py::detail::async
