// com_ptr<I>: the owning holder of one reference to a platform interface.
//
//   com_ptr<I> p;                          null
//   com_ptr<I> p(raw, steal);              steals the caller's reference (no AddRef)
//   com_ptr<I> p(raw, borrow);             borrows: takes a reference of its own (AddRef)
//   p.get()  p.put()  p.put_void()         raw access; put* release the old value first
//   p.attach(raw)  p.detach()  p.copy_from(raw)  p.copy_to(&out)
//   p.as<J>()      QueryInterface, raises the platform error (hresult_error) on failure
//   p.try_as<J>()  QueryInterface, null on failure
//   as<J>(raw)  try_as<J>(raw)            the same on a borrowed raw pointer
//
// Copying AddRefs, moving steals, destruction Releases. detach() hands the reference on to the
// caller (the holder becomes null); the holder's own release of its reference is private. There is
// no implicit conversion from a raw pointer: every transfer says whether it steals or borrows. A
// holder is not synchronised: one holder is used by one thread at a time, while the object it
// refers to may be shared by any number of holders on any threads (its reference count is the
// object's affair).
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/abi/base.h"
#include "platform/ownership.h"

namespace zorbic {

// Raises the platform error for a failing code (hresult_error.h); declared here so that the
// holder can raise without including the error machinery.
[[noreturn]] void throw_hresult(HRESULT code);

template <typename I>
class com_ptr {
  public:
    using interface_type = I;

    constexpr com_ptr() noexcept = default;
    constexpr com_ptr(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    com_ptr(I* p, steal_t) noexcept : ptr_(p) {}
    com_ptr(I* p, borrow_t) noexcept : ptr_(p) { add_ref(); }

    com_ptr(const com_ptr& other) noexcept : ptr_(other.ptr_) { add_ref(); }
    com_ptr(com_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    // From a holder of a derived interface (an upcast: no QueryInterface needed).
    template <typename J, typename = std::enable_if_t<std::is_convertible_v<J*, I*>>>
    com_ptr(const com_ptr<J>& other) noexcept  // NOLINT(google-explicit-constructor)
        : ptr_(other.get()) {
        add_ref();
    }
    template <typename J, typename = std::enable_if_t<std::is_convertible_v<J*, I*>>>
    com_ptr(com_ptr<J>&& other) noexcept  // NOLINT(google-explicit-constructor)
        : ptr_(other.detach()) {}

    ~com_ptr() { release(); }

    com_ptr& operator=(const com_ptr& other) noexcept {
        copy_from(other.ptr_);
        return *this;
    }
    com_ptr& operator=(com_ptr&& other) noexcept {
        if (this != &other) {
            attach(std::exchange(other.ptr_, nullptr));
        }
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept {
        release();
        return *this;
    }

    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    I* operator->() const noexcept { return ptr_; }
    I& operator*() const noexcept { return *ptr_; }
    I* get() const noexcept { return ptr_; }

    // For an out-parameter: releases the held reference, then hands out the slot to fill.
    I** put() noexcept {
        release();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    // Steals `p`'s reference, releasing the held one.
    void attach(I* p) noexcept {
        I* old = std::exchange(ptr_, p);
        if (old != nullptr) {
            old->Release();
        }
    }
    // Hands the held reference on to the caller; the holder becomes null.
    [[nodiscard]] I* detach() noexcept { return std::exchange(ptr_, nullptr); }
    // Borrows `p` (AddRef), releasing the held reference.
    void copy_from(I* p) noexcept {
        if (p != nullptr) {
            p->AddRef();
        }
        attach(p);
    }
    // Gives the caller a new reference of its own (null stays null).
    void copy_to(I** out) const noexcept {
        add_ref();
        *out = ptr_;
    }

    // QueryInterface for J. Raises the platform error (hresult_no_interface and the others) on
    // failure, and E_POINTER when the holder is null.
    template <typename J>
    com_ptr<J> as() const;
    // QueryInterface for J; null on failure or when the holder is null.
    template <typename J>
    com_ptr<J> try_as() const noexcept;

    void swap(com_ptr& other) noexcept { std::swap(ptr_, other.ptr_); }

    friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.ptr_ == b.ptr_; }
    friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

  private:
    void add_ref() const noexcept {
        if (ptr_ != nullptr) {
            ptr_->AddRef();
        }
    }
    void release() noexcept {
        if (I* old = std::exchange(ptr_, nullptr); old != nullptr) {
            old->Release();
        }
    }

    I* ptr_ = nullptr;
};

// QueryInterface for J on `p` (borrowed; its reference count is left as it was). Raises the
// platform error on failure, and E_POINTER for a null `p`.
template <typename J, typename I>
com_ptr<J> as(I* p) {
    if (p == nullptr) {
        throw_hresult(E_POINTER);
    }
    com_ptr<J> result;
    const HRESULT hr = p->QueryInterface(abi::iid_v<J>, result.put_void());
    if (hr < 0) {
        static_cast<void>(result.detach());  // a failed query hands out no reference
        throw_hresult(hr);
    }
    return result;
}

// QueryInterface for J on `p` (borrowed); null on failure or for a null `p`.
template <typename J, typename I>
com_ptr<J> try_as(I* p) noexcept {
    com_ptr<J> result;
    if (p != nullptr && p->QueryInterface(abi::iid_v<J>, result.put_void()) < 0) {
        static_cast<void>(result.detach());  // a failed query hands out no reference
    }
    return result;
}

template <typename I>
template <typename J>
com_ptr<J> com_ptr<I>::as() const {
    return zorbic::as<J>(ptr_);
}

template <typename I>
template <typename J>
com_ptr<J> com_ptr<I>::try_as() const noexcept {
    return zorbic::try_as<J>(ptr_);
}

}  // namespace zorbic
