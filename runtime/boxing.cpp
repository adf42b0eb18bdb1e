// Boxing and unboxing (see boxing.h). Lock held throughout.
#include "runtime/boxing.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/abi/collections.h"
#include "platform/abi/property_value.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "platform/hstring.h"
#include "runtime/api.h"
#include "runtime/datetime_api.h"
#include "runtime/guards.h"
#include "runtime/wrap.h"

namespace py {

namespace {

using zorbic::com_ptr;
using zorbic::abi::IPropertyValue;
using zorbic::abi::IPropertyValueStatics;
using zorbic::abi::PropertyType;

// Whether `obj` is a timedelta; raises when the datetime API can't be imported.
bool is_timedelta(PyObject* obj) {
    return PyObject_TypeCheck(obj, check(datetime_capi())->DeltaType) != 0;
}

// A new box made by `create(statics, &out)`. Raises the platform error.
template <typename Create>
com_ptr<IInspectable> created(Create&& create) {
    static zorbic::factory_slot<IPropertyValueStatics> slot{
        ZORBIC_W("Windows.Foundation.PropertyValue")};
    const com_ptr<IPropertyValueStatics> statics = slot.get();
    com_ptr<IInspectable> result;
    zorbic::check_hresult(create(statics.get(), result.put()));
    return result;
}

[[noreturn]] void int_too_large() {
    PyErr_SetString(PyExc_OverflowError,
                    "int too large to box: platform integers have at most 64 bits");
    throw python_exception{};
}

com_ptr<IInspectable> box_int(PyObject* obj) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (value == -1 && PyErr_Occurred() != nullptr) {
        throw python_exception{};
    }
    if (overflow == 0) {
        if (value >= (std::numeric_limits<std::int32_t>::min)() &&
            value <= (std::numeric_limits<std::int32_t>::max)()) {
            return created([&](IPropertyValueStatics* s, IInspectable** out) {
                return s->CreateInt32(static_cast<INT32>(value), out);
            });
        }
        return created([&](IPropertyValueStatics* s, IInspectable** out) {
            return s->CreateInt64(static_cast<INT64>(value), out);
        });
    }
    if (overflow < 0) {
        int_too_large();
    }
    const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(obj);
    if (unsigned_value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError) == 0) {
            throw python_exception{};
        }
        PyErr_Clear();
        int_too_large();
    }
    return created([&](IPropertyValueStatics* s, IInspectable** out) {
        return s->CreateUInt64(static_cast<UINT64>(unsigned_value), out);
    });
}

// Reads `box` with `getter` and converts what it gave with `convert` into *result (a new
// reference). Raises the platform error, or python_exception when the conversion fails.
template <typename T, typename Convert>
bool read(IPropertyValue* box, HRESULT (STDMETHODCALLTYPE IPropertyValue::*getter)(T*),
          Convert convert, PyObject** result) {
    T value{};
    zorbic::check_hresult((box->*getter)(&value));
    *result = check(convert(value));
    return true;
}

PyObject* integer(long long value) { return PyLong_FromLongLong(value); }
PyObject* unsigned_integer(unsigned long long value) { return PyLong_FromUnsignedLongLong(value); }

// The Python value of a scalar box into *result (a new reference); false for a box of a type
// that has no Python counterpart here (it stays an object). Raises the platform error.
bool scalar_value(IPropertyValue* box, PyObject** result) {
    PropertyType type = PropertyType::Empty;
    zorbic::check_hresult(box->get_Type(&type));
    switch (type) {
        case PropertyType::Empty:
            *result = Py_NewRef(Py_None);
            return true;
        case PropertyType::UInt8:
            return read(box, &IPropertyValue::GetUInt8, unsigned_integer, result);
        case PropertyType::Int16:
            return read(box, &IPropertyValue::GetInt16, integer, result);
        case PropertyType::UInt16:
            return read(box, &IPropertyValue::GetUInt16, unsigned_integer, result);
        case PropertyType::Int32:
            return read(box, &IPropertyValue::GetInt32, integer, result);
        case PropertyType::UInt32:
            return read(box, &IPropertyValue::GetUInt32, unsigned_integer, result);
        case PropertyType::Int64:
            return read(box, &IPropertyValue::GetInt64, integer, result);
        case PropertyType::UInt64:
            return read(box, &IPropertyValue::GetUInt64, unsigned_integer, result);
        case PropertyType::Single:
            return read(box, &IPropertyValue::GetSingle, PyFloat_FromDouble, result);
        case PropertyType::Double:
            return read(box, &IPropertyValue::GetDouble, PyFloat_FromDouble, result);
        case PropertyType::Char16:
            // One code unit: a lone surrogate stays one, as strings keep them.
            return read(
                box, &IPropertyValue::GetChar16,
                [](WCHAR v) { return PyUnicode_FromOrdinal(static_cast<int>(v)); }, result);
        case PropertyType::Boolean:
            return read(
                box, &IPropertyValue::GetBoolean,
                [](boolean v) { return PyBool_FromLong(v != 0 ? 1 : 0); }, result);
        case PropertyType::String: {
            zorbic::hstring text;
            zorbic::check_hresult(box->GetString(text.put()));
            *result = check(converter<HSTRING>::convert(text.get()));
            return true;
        }
        case PropertyType::TimeSpan:
            return read(box, &IPropertyValue::GetTimeSpan,
                        converter<zorbic::abi::TimeSpan>::convert, result);
        default:
            return false;
    }
}

// The dotted public name of the Python type of a runtime class ("Windows.Storage.StorageFile"
// gives "zorbic.windows.storage.StorageFile"); empty for a name that is no plain dotted class
// name (a generic instance's, with its backquote and brackets).
std::string python_name_of(zorbic::wstring_view class_name) {
    const std::size_t last_dot = class_name.rfind(u'.');
    if (last_dot == zorbic::wstring_view::npos || last_dot == 0 ||
        last_dot + 1 == class_name.size()) {
        return {};
    }
    std::string dotted = "zorbic.";
    for (std::size_t i = 0; i < class_name.size(); ++i) {
        const auto c = static_cast<char32_t>(class_name[i]);
        const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
        const bool digit = c >= U'0' && c <= U'9';
        if (!letter && !digit && c != U'_' && c != U'.') {
            return {};
        }
        char ascii = static_cast<char>(c);
        if (i < last_dot && c >= U'A' && c <= U'Z') {
            ascii = static_cast<char>(ascii - 'A' + 'a');
        }
        dotted.push_back(ascii);
    }
    return dotted;
}

// `value` as an instance of its runtime class's Python type, else of the base type Object.
PyObject* projected_object(IInspectable* value) {
    pyobj_handle object(detail::fill_instance(object_type(), value), steal);
    if (!object) {
        return nullptr;
    }
    zorbic::hstring class_name;
    if (FAILED(value->GetRuntimeClassName(class_name.put()))) {
        return object.release();  // an object that doesn't name its class stays an Object
    }
    const std::string dotted = python_name_of(class_name.view());
    if (dotted.empty()) {
        return object.release();
    }
    PyObject* type = find_type(dotted);
    if (type == nullptr) {
        // No Python type for that class in this process: the object stays an Object.
        if (PyErr_ExceptionMatches(PyExc_ImportError) != 0 ||
            PyErr_ExceptionMatches(PyExc_AttributeError) != 0) {
            PyErr_Clear();
            return object.release();
        }
        throw python_exception{};
    }
    return PyObject_CallMethod(type, "_from", "O", object.get());
}

}  // namespace

com_ptr<IInspectable> box(PyObject* obj) {
    require_object(obj);
    if (obj == Py_None) {
        return {};
    }
    if (PyBool_Check(obj)) {
        const boolean flag = obj == Py_True ? 1 : 0;
        return created([&](IPropertyValueStatics* s, IInspectable** out) {
            return s->CreateBoolean(flag, out);
        });
    }
    if (PyLong_Check(obj)) {
        return box_int(obj);
    }
    if (PyFloat_Check(obj)) {
        const double number = PyFloat_AS_DOUBLE(obj);
        return created([&](IPropertyValueStatics* s, IInspectable** out) {
            return s->CreateDouble(number, out);
        });
    }
    if (PyUnicode_Check(obj)) {
        const zorbic::hstring text = converter<HSTRING>::convert_to(obj);
        return created([&](IPropertyValueStatics* s, IInspectable** out) {
            return s->CreateString(text.get(), out);
        });
    }
    if (is_timedelta(obj)) {
        const zorbic::abi::TimeSpan span = converter<zorbic::abi::TimeSpan>::convert_to(obj);
        return created([&](IPropertyValueStatics* s, IInspectable** out) {
            return s->CreateTimeSpan(span, out);
        });
    }
    if (is_projected(obj)) {
        // The instance's own reference (null in an unfilled instance): a projected object is
        // its own box.
        return com_ptr<IInspectable>(platform_object(obj), zorbic::borrow);
    }
    PyErr_Format(PyExc_TypeError,
                 "cannot box '%.200s' as a platform value: expected None, bool, int, float, str, "
                 "datetime.timedelta or a projected object",
                 Py_TYPE(obj)->tp_name);
    throw python_exception{};
}

PyObject* unbox(IInspectable* value) {
    if (value == nullptr) {
        Py_RETURN_NONE;
    }
    if (PyObject* backing = detail::backing_object(value)) {
        return backing;
    }
    // Not examined: an object that is no box leaves the holder null.
    const com_ptr<IPropertyValue> boxed = zorbic::try_as<IPropertyValue>(value);
    if (boxed) {
        PyObject* scalar = nullptr;
        if (scalar_value(boxed.get(), &scalar)) {
            return scalar;
        }
    }
    return projected_object(value);
}

}  // namespace py
