// py::ComArray<I>: the array holder for arrays of references to a runtime class whose default
// interface is I. The element block comes from the COM task allocator; every non-null element
// owns one reference and a null element stands for None. The holder belongs to the runtime
// module, which calls it with the interpreter lock held; it takes no lock of its own.
#pragma once

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "runtime/array.h"
#include "runtime/exceptions.h"
#include "runtime/projection.h"
#include "runtime/wrap.h"

namespace py {

template <typename I>
class ComArray final : public Array {
public:
    ComArray() = default;
    ~ComArray() override { clear(); }

    bool alloc(std::uint32_t n) override {
        try {
            I** block = nullptr;
            if (n != 0) {
                block = static_cast<I**>(CoTaskMemAlloc(std::size_t{n} * sizeof(I*)));
                if (block == nullptr) {
                    throw bad_allocation();
                }
                std::memset(static_cast<void*>(block), 0, std::size_t{n} * sizeof(I*));
            }
            clear();
            block_ = block;
            count_ = n;
            return true;
        } catch (...) {
            translate_exception();
            return false;
        }
    }

    zorbic::wstring_view type_name() override { return projection<I>::class_name; }
    std::string_view format() override { return "P"; }
    std::uint32_t size() override { return count_; }
    std::size_t item_size() override { return sizeof(I*); }
    void* data() override { return block_; }

    PyObject* get_item(std::uint32_t index) override {
        try {
            if (index >= count_) {
                throw std::out_of_range("Invalid array subscript");
            }
            return wrap(block_[index]);
        } catch (...) {
            translate_exception();
            return nullptr;
        }
    }

    bool set_item(std::int64_t index, PyObject* value) override {
        if (index < 0) {
            index += count_;
        }
        if (index < 0 || index >= static_cast<std::int64_t>(count_)) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        try {
            zorbic::com_ptr<I> element = converter<I*>::convert_to(value);
            I*& slot = block_[index];
            if (slot != nullptr) {
                slot->Release();
            }
            slot = element.detach();
            return true;
        } catch (...) {
            translate_exception();
            return false;
        }
    }

private:
    struct bad_allocation : std::bad_alloc {
        const char* what() const noexcept override { return "bad allocation"; }
    };

    // Releases every element, first to last, and frees the block.
    void clear() noexcept {
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (block_[i] != nullptr) {
                block_[i]->Release();
            }
        }
        CoTaskMemFree(block_);
        block_ = nullptr;
        count_ = 0;
    }

    I** block_ = nullptr;
    std::uint32_t count_ = 0;
};

}  // namespace py
