// Scalar, time span, string and HResult conversions. Lock held throughout.
#include "runtime/converters.h"

#include <array>
#include <limits>
#include <vector>

#include "runtime/datetime_api.h"

namespace py {

namespace {

// Moves scalars, time spans, strings and HResult values between Python objects and platform
// values. The `convert` functions give a new Python object, or null with the Python error set; the
// `convert_to` functions and `int32_from_python` set the error and throw `python_exception`. Time
// spans are counted in ticks of 100 nanoseconds, and both directions share the constants below.
// Strings cross as UTF-16 with explicit lengths, so embedded nulls and lone surrogates survive
// both ways.
constexpr std::int64_t ticks_per_day = 864'000'000'000;
constexpr std::int64_t ticks_per_second = 10'000'000;
constexpr std::int64_t ticks_per_microsecond = 10;

}  // namespace

std::int32_t int32_from_python(PyObject* obj) {
    const long value = PyLong_AsLong(obj);
    // -1 is also a legitimate value, so only a pending Python error marks a failure.
    if (value == -1 && PyErr_Occurred() != nullptr) {
        throw python_exception{};
    }
    // Matters where a C long has 64 bits: 2147483648 passes the call above and would be cut by the
    // cast below.
    if (value < (std::numeric_limits<std::int32_t>::min)() ||
        value > (std::numeric_limits<std::int32_t>::max)()) {
        // The interpreter's words where a C long is 32 bits wide.
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
        throw python_exception{};
    }
    return static_cast<std::int32_t>(value);
}

PyObject* converter<zorbic::abi::TimeSpan>::convert(zorbic::abi::TimeSpan value) noexcept {
    PyDateTime_CAPI* api = datetime_capi();
    if (api == nullptr) {
        return nullptr;
    }
    const std::int64_t t = value.Duration;
    // Division truncates toward zero, so a negative span gives parts that are zero or negative.
    // -15,000,000 ticks (-1.5 s) gives 0 days, -1 second and -500,000 microseconds. Ticks below a
    // microsecond are dropped: 19 becomes 1 microsecond.
    const std::int64_t days = t / ticks_per_day;
    const std::int64_t r = t - days * ticks_per_day;
    const std::int64_t seconds = r / ticks_per_second;
    const std::int64_t microseconds = (r - seconds * ticks_per_second) / ticks_per_microsecond;
    // The argument 1 asks for normalization, which timedelta's invariant needs for negative parts:
    // the -1.5 s above becomes -1 day, 86,398 seconds and 500,000 microseconds. The day count fits
    // an int, as 64-bit ticks span under 10.7 million days.
    return api->Delta_FromDelta(static_cast<int>(days), static_cast<int>(seconds),
                                static_cast<int>(microseconds), 1, api->DeltaType);
}

zorbic::abi::TimeSpan converter<zorbic::abi::TimeSpan>::convert_to(PyObject* obj) {
    require_object(obj);
    PyDateTime_CAPI* api = check(datetime_capi());
    // Must come before the field macros below, which read the object's memory without checking its
    // type. Subclasses of timedelta are accepted.
    if (Py_TYPE(obj) != api->DeltaType && PyType_IsSubtype(Py_TYPE(obj), api->DeltaType) == 0) {
        PyErr_SetString(PyExc_TypeError, "requires datetime.timedelta object");
        throw python_exception{};
    }
    const std::int64_t days = PyDateTime_DELTA_GET_DAYS(obj);
    const std::int64_t seconds = PyDateTime_DELTA_GET_SECONDS(obj);
    const std::int64_t microseconds = PyDateTime_DELTA_GET_MICROSECONDS(obj);
    // ((days * 86400 + seconds) * 1000000 + microseconds) * 10, which leaves the 64-bit range
    // beyond about 10,675,199 days either way: refused rather than wrapped.
    std::int64_t ticks = 0;
    // Only days can be negative in a timedelta. For -1 day, 86,398 s and 500,000 µs the steps give
    // -86,400, -2, -2,000,000, -1,500,000 and finally -15,000,000 ticks.
    if (__builtin_mul_overflow(days, std::int64_t{86'400}, &ticks) ||
        __builtin_add_overflow(ticks, seconds, &ticks) ||
        __builtin_mul_overflow(ticks, std::int64_t{1'000'000}, &ticks) ||
        __builtin_add_overflow(ticks, microseconds, &ticks) ||
        __builtin_mul_overflow(ticks, ticks_per_microsecond, &ticks)) {
        PyErr_SetString(PyExc_OverflowError, "timedelta is out of range for a time span");
        throw python_exception{};
    }
    return zorbic::abi::TimeSpan{ticks};
}

std::uint32_t converter<std::uint32_t>::convert_to(PyObject* obj) {
    require_object(obj);
    const unsigned long value = PyLong_AsUnsignedLong(obj);
    // The all-ones value doubles as the error marker; where unsigned long has 32 bits it is also
    // the valid 4294967295, hence the second test. A negative int fails here with OverflowError.
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred() != nullptr) {
        throw python_exception{};
    }
    if (value > (std::numeric_limits<std::uint32_t>::max)()) {
        // The interpreter's words where a C unsigned long is 32 bits wide.
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned long");
        throw python_exception{};
    }
    return static_cast<std::uint32_t>(value);
}

std::uint64_t converter<std::uint64_t>::convert_to(PyObject* obj) {
    require_object(obj);
    const unsigned long long value = PyLong_AsUnsignedLongLong(obj);
    // 2^64 - 1 is valid and equals the error marker, so the pending error decides.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        throw python_exception{};
    }
    return static_cast<std::uint64_t>(value);
}

PyObject* converter<HSTRING>::convert(HSTRING value) noexcept {
    UINT32 length = 0;
    const WCHAR* text = WindowsGetStringRawBuffer(value, &length);
    if (text == nullptr || length == 0) {
        return PyUnicode_FromStringAndSize("", 0);
    }
    // UTF-16 to the interpreter's str (little-endian code units, as WCHAR is in memory here
    // and on Windows); an unpaired surrogate stays one, as the interpreter decodes Windows names.
    int byteorder = -1;
    // The size is in bytes, two per unit. With the byte order given explicitly, a leading U+FEFF
    // stays in the text instead of being consumed as a byte order mark.
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text),
                                 static_cast<Py_ssize_t>(length) * 2, "surrogatepass", &byteorder);
}

zorbic::hstring converter<HSTRING>::convert_to(PyObject* obj) {
    require_object(obj);
    if (!PyUnicode_Check(obj)) {
        PyErr_BadArgument();  // the interpreter's TypeError for a wide copy of a non-str
        throw python_exception{};
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(obj);
    if (length == 0) {
        return zorbic::hstring{};
    }
    const int kind = PyUnicode_KIND(obj);
    const void* data = PyUnicode_DATA(obj);
    // UTF-16 code units: a character outside the Basic Multilingual Plane takes two.
    Py_ssize_t units = length;
    // Narrower storage kinds can't hold a character above 0xFFFF, so their length is already the
    // unit count.
    if (kind == PyUnicode_4BYTE_KIND) {
        for (Py_ssize_t i = 0; i < length; ++i) {
            units += PyUnicode_READ(kind, data, i) > 0xFFFF ? 1 : 0;
        }
    }
    if (units > static_cast<Py_ssize_t>((std::numeric_limits<UINT32>::max)())) {
        PyErr_NoMemory();
        throw python_exception{};
    }
    // Not zero-filled: only the units written below are read.
    std::array<WCHAR, 256> small;  // NOLINT(cppcoreguidelines-pro-type-member-init)
    std::vector<WCHAR> large;
    WCHAR* buffer = small.data();
    // Up to 256 units, inclusive, stay on the stack. `units` is exact, so the loop below fills the
    // chosen buffer without a bounds check.
    if (units > static_cast<Py_ssize_t>(small.size())) {
        large.resize(static_cast<std::size_t>(units));
        buffer = large.data();
    }
    Py_ssize_t out = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600: its upper ten bits (0x3D) give 0xD83D and its lower
            // ten (0x200) give 0xDE00.
            buffer[out++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            buffer[out++] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            buffer[out++] = static_cast<WCHAR>(c);
        }
    }
    return zorbic::hstring(zorbic::wstring_view(buffer, static_cast<std::size_t>(units)));
}

PyObject* converter<HResult>::convert(HResult value) noexcept {
    PyObject* type = find_type("zorbic.windows.foundation.HResult");
    if (type == nullptr) {
        return nullptr;
    }
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(type);
    // Allocating directly bypasses the type's `tp_new` and `__init__`, so the value is stored by
    // hand below.
    PyObject* instance = cls->tp_alloc(cls, 0);
    if (instance == nullptr) {
        return nullptr;
    }
    reinterpret_cast<HResultObject*>(instance)->value = value.value;
    return instance;
}

}  // namespace py
