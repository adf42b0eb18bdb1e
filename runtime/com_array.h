// py::ComArray<I>: the array holder for arrays of references to a runtime class whose default
// interface is I. The element block comes from the COM task allocator; every non-null element
// owns one reference and a null element stands for None. The holder belongs to the runtime
// module, which calls it with the interpreter lock held; it takes no lock of its own.
//
// Releasing a reference can run Python code (a platform object that stands for a Python
// object drops it), and that code can reach this holder again. So a reference leaves the
// holder before it is released: set_item stores the new element first and alloc installs the
// new block first, and only then are the old references released.
#pragma once

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "runtime/array.h"
#include "runtime/entry.h"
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
        return entry<false>([&] {
            I** block = nullptr;
            if (n != 0) {
                block = static_cast<I**>(CoTaskMemAlloc(std::size_t{n} * sizeof(I*)));
                if (block == nullptr) {
                    throw zorbic::bad_allocation();
                }
                std::memset(static_cast<void*>(block), 0, std::size_t{n} * sizeof(I*));
            }
            I** old_block = std::exchange(block_, block);
            const std::uint32_t old_count = std::exchange(count_, n);
            release_block(old_block, old_count);
            return true;
        });
    }

    zorbic::wstring_view type_name() override { return projection<I>::class_name; }
    std::string_view format() override { return "P"; }
    std::uint32_t size() override { return count_; }
    std::size_t item_size() override { return sizeof(I*); }
    void* data() override { return block_; }

    PyObject* get_item(std::uint32_t index) override {
        return entry<nullptr>([&] {
            if (index >= count_) {
                throw std::out_of_range("Invalid array subscript");
            }
            return wrap(block_[index]);
        });
    }

    bool set_item(std::int64_t index, PyObject* value) override {
        if (index < 0) {
            index += count_;
        }
        if (index < 0 || index >= static_cast<std::int64_t>(count_)) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
            return false;
        }
        return entry<false>([&] {
            zorbic::com_ptr<I> element = converter<I*>::convert_to(value);
            // The old element leaves the block before its release (see above).
            const zorbic::com_ptr<I> old(std::exchange(block_[index], element.detach()),
                                         zorbic::steal);
            return true;
        });
    }

  private:
    // Empties the holder, then releases what it held.
    void clear() noexcept {
        I** old_block = std::exchange(block_, nullptr);
        const std::uint32_t old_count = std::exchange(count_, 0);
        release_block(old_block, old_count);
    }

    // Releases the non-null elements of a block that no longer belongs to the holder, first to
    // last, and frees it.
    static void release_block(I** block, std::uint32_t count) noexcept {
        for (std::uint32_t i = 0; i < count; ++i) {
            if (block[i] != nullptr) {
                block[i]->Release();
            }
        }
        CoTaskMemFree(block);
    }

    I** block_ = nullptr;
    std::uint32_t count_ = 0;
};

}  // namespace py
