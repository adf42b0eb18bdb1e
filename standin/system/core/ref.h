// ref<I>: the stand-in system's owning holder for one interface reference. The stand-ins do
// not use platform/ (which sits above them), so they carry this small holder of their own.
// A ref is not synchronised: one thread at a time, or under the lock of whoever owns it.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/abi/base.h"

namespace zorbic::standin {

template <typename I>
class ref {
  public:
    ref() noexcept = default;
    ref(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    ref(const ref& other) noexcept : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    ref(ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ref() { reset(); }
    ref& operator=(ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }

    // Takes over a reference that the caller owns.
    static ref take(I* p) noexcept {
        ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own to a borrowed pointer.
    static ref copy(I* p) noexcept {
        if (p != nullptr) {
            p->AddRef();
        }
        return take(p);
    }

    I* get() const noexcept { return p_; }
    I* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Hands the reference on to the caller.
    I* detach() noexcept { return std::exchange(p_, nullptr); }
    // A new reference for an out-parameter (null stays null).
    I* copy_out() const noexcept {
        if (p_ != nullptr) {
            p_->AddRef();
        }
        return p_;
    }
    void reset() noexcept {
        if (I* p = std::exchange(p_, nullptr); p != nullptr) {
            p->Release();
        }
    }
    // For out-parameters: releases the old value first.
    I** put() noexcept {
        reset();
        return &p_;
    }

    // QueryInterface for J; null when the object doesn't answer it.
    template <typename J>
    ref<J> as() const noexcept {
        ref<J> r;
        if (p_ != nullptr) {
            p_->QueryInterface(zorbic::abi::iid_v<J>, reinterpret_cast<void**>(r.put()));
        }
        return r;
    }

  private:
    I* p_ = nullptr;
};

}  // namespace zorbic::standin
