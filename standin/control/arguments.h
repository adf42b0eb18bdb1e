// Conversions of the control functions' Python arguments into the values that the stand-in's
// control surface takes. Lock held; each returns false with a Python error set when the
// argument doesn't fit.
#pragma once

#include <Python.h>

#include <string>

#include "standin/control.h"

namespace zorbic::control {

// A result code given as a signed 32-bit int or as its unsigned spelling (0x80004005), so
// both -2147467259 and 0x80004005 give E_FAIL; OverflowError outside [-2**31, 2**32).
bool hresult_argument(PyObject* value, HRESULT* code);

// UTF-16 code units of a str: characters outside the Basic Multilingual Plane become surrogate
// pairs; a lone surrogate in the str stays the one code unit it is, so that a test can hand
// over ill-formed text too. TypeError for anything but a str.
bool utf16_argument(PyObject* value, std::u16string* text);

// A non-negative int that fits in `int` (counts, arities); ValueError when negative.
bool count_argument(PyObject* value, const char* what, int* count);

}  // namespace zorbic::control
