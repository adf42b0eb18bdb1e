// Boxing: Python values as platform objects and back, for parameters and results of type
// Object (IInspectable*) such as a property set's values.
//
//   py::box(obj)      None → null; bool → Boolean; int → Int32 when it fits, else Int64, else
//                     UInt64 (OverflowError beyond); float → Double; str → String; timedelta →
//                     TimeSpan; a projected object → its own platform object. Anything else
//                     raises TypeError naming its type. Boxes come from the statics of
//                     Windows.Foundation.PropertyValue (fetched once through the factory cache).
//   py::unbox(value)  null → None; a box of a scalar → int, float, bool, str (Char16 and
//                     String), timedelta; the object behind a Python-backed platform object; any
//                     other object (a box of a type without a Python counterpart too) → an
//                     instance of its runtime class's Python type when the process has one
//                     (looked up by the class's dotted name and cast with its `_from`), else of
//                     the runtime's base type Object.
//
// converter<IInspectable*> is built on the two, so that every member taking or giving an Object
// boxes and unboxes. Lock held for everything here, platform calls included: boxing is a
// conversion, and the calls it makes (creating a box, reading one) answer at once.
#pragma once

#include <Python.h>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "runtime/converters.h"

namespace py {

// The platform object for `obj` (borrowed), owned by the holder; null for None. Throws
// python_exception with TypeError or OverflowError set, or the platform error of a failing
// box creation.
zorbic::com_ptr<IInspectable> box(PyObject* obj);

// A new reference for `value` (borrowed), or null with a Python error set; throws the platform
// error of a failing read.
PyObject* unbox(IInspectable* value);

template <>
struct converter<IInspectable*> {
    static PyObject* convert(IInspectable* value) { return unbox(value); }
    static zorbic::com_ptr<IInspectable> convert_to(PyObject* obj) { return box(obj); }
};

}  // namespace py
