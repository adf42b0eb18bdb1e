// The array holder interface shared with the runtime module: the runtime's Array type drives
// the element storage of a projected type's arrays through these virtual operations without
// knowing the element type. The slot order is an ABI contract; the destructor comes last.
// Every operation is called with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/abi/win32.h"

namespace py {

class Array {
  public:
    Array() = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    // Replaces the contents with n null elements; false with a Python error set on failure,
    // the contents then unchanged.
    virtual bool alloc(std::uint32_t n) = 0;
    // Runtime class name of the element type.
    virtual zorbic::wstring_view type_name() = 0;
    // Buffer format code of one element.
    virtual std::string_view format() = 0;
    virtual std::uint32_t size() = 0;
    virtual std::size_t item_size() = 0;
    // Address of the first element, null when there is none.
    virtual void* data() = 0;
    // New reference to the Python object for one element, or null with a Python error set.
    virtual PyObject* get_item(std::uint32_t index) = 0;
    // Stores `value` (borrowed) at `index` (negative counts from the end); false with a Python
    // error set on failure, the element then unchanged.
    virtual bool set_item(std::int64_t index, PyObject* value) = 0;
    // Releases every element and the element block.
    virtual ~Array() = default;
};

}  // namespace py
