// ref<I>: the stand-in system's owning holder for one interface reference. The stand-ins do
// not use platform/'s holders (platform/ sits above them), so they carry this small holder of
// their own, taking the project's ownership tags like the other holders:
//
//   ref<I> r(raw, steal);    takes over the caller's reference (no AddRef)
//   ref<I> r(raw, borrow);   adds a reference of its own (AddRef)
//   r.try_as<J>()            QueryInterface, null when the object doesn't answer J
//   r.detach()               hands the reference on to the caller (COM's detach, like
//                            com_ptr::detach; nothing is released)
//   r.reset()                releases the reference now (the holder becomes null)
//
// Copying AddRefs, moving steals, destruction Releases. There is no throwing `as`: the
// stand-ins report failures as result codes. A ref is not synchronised: one thread at a time,
// or under the lock of whoever owns it.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/abi/base.h"
#include "platform/ownership.h"

namespace zorbic::standin {

// What a transfer of a raw reference does: the project's one pair of tags (platform/ownership.h).
using zorbic::borrow;
using zorbic::borrow_t;
using zorbic::steal;
using zorbic::steal_t;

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

    ref(I* p, steal_t) noexcept : p_(p) {}
    ref(I* p, borrow_t) noexcept : p_(p) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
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
    ref<J> try_as() const noexcept {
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
