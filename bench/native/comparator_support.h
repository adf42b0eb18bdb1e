// What the hand-written comparators of the call-overhead benchmark share: the floor extension,
// the pybind11 binding and the nanobind binding all reach the stand-in MediaTranscoder through
// these few helpers, so the three differ only in how their binding library dispatches a call.
// Each helper does what the projected module does for the same member, with the cheapest code
// that keeps the same platform calls: the factory comes from the same RoGetActivationFactory,
// the availability answer is asked once and kept in a plain static flag, strings become counted
// UTF-16 platform strings, and object arguments follow the same exact-type-or-QueryInterface
// rule.
//
// Thread and lock rules are given at each declaration ("lock held": the caller holds the
// interpreter lock; "any thread": no lock needed). Nothing here starts a thread.
#pragma once

#include <Python.h>

#include "platform/abi/base.h"
#include "platform/abi/collections.h"
#include "platform/abi/transcoding.h"

namespace bench {

using zorbic::abi::IMediaTranscoder;
using zorbic::abi::IPropertySet;

// The result of a failing platform call as a Python error: OSError(0, message, None, code),
// the shape the projected module raises. Lock held.
void set_platform_error(HRESULT hr) noexcept;

// A new IMediaTranscoder in *out (the caller owns the reference), activated through the
// class's factory; the factory is fetched from RoGetActivationFactory once per comparator and
// kept for the life of the process (it is agile). Any thread; no Python call.
HRESULT activate_transcoder(IMediaTranscoder** out) noexcept;

// Whether ApiInformation reports the member present, asked through the same statics as the
// module. Any thread; no Python call. The callers keep the answer in a static flag.
HRESULT method_present(const WCHAR* member, UINT32 arity, bool* present) noexcept;
HRESULT property_present(const WCHAR* member, bool* present) noexcept;

// One availability answer per member, asked on first use and never again. Lock held (the
// flags are plain statics guarded by the interpreter lock, as in the module). False with the
// Python error set when the member is absent or the probe fails.
struct probe_flag {
    bool probed = false;
    bool present = false;
};
// The first call's probe, and the errors of an absent member. Lock held.
bool first_method_probe(probe_flag& flag, const WCHAR* member, UINT32 arity) noexcept;
bool first_property_probe(probe_flag& flag, const WCHAR* member) noexcept;
void set_method_absent(UINT32 arity) noexcept;
void set_property_absent() noexcept;

inline bool require_method(probe_flag& flag, const WCHAR* member, UINT32 arity) noexcept {
    if (flag.probed) [[likely]] {
        if (flag.present) [[likely]] {
            return true;
        }
        set_method_absent(arity);
        return false;
    }
    return first_method_probe(flag, member, arity);
}

inline bool require_property(probe_flag& flag, const WCHAR* member) noexcept {
    if (flag.probed) [[likely]] {
        if (flag.present) [[likely]] {
            return true;
        }
        set_property_absent();
        return false;
    }
    return first_property_probe(flag, member);
}

// An owned platform string; deleted when the holder ends. Any thread.
class owned_hstring {
  public:
    owned_hstring() noexcept = default;
    ~owned_hstring();
    owned_hstring(const owned_hstring&) = delete;
    owned_hstring& operator=(const owned_hstring&) = delete;

    HSTRING get() const noexcept { return value_; }
    HSTRING* put() noexcept { return &value_; }

  private:
    HSTRING value_ = nullptr;
};

// A str as a new counted UTF-16 platform string (null for ""), a character outside the Basic
// Multilingual Plane as a surrogate pair. Lock held. False with TypeError or MemoryError set.
bool hstring_from_str(PyObject* text, owned_hstring& out) noexcept;

// An owned interface reference; released when the holder ends. Any thread.
template <typename I>
class owned_ref {
  public:
    owned_ref() noexcept = default;
    ~owned_ref() {
        if (value_ != nullptr) {
            value_->Release();
        }
    }
    owned_ref(const owned_ref&) = delete;
    owned_ref& operator=(const owned_ref&) = delete;

    I* get() const noexcept { return value_; }
    I** put() noexcept { return &value_; }
    void** put_void() noexcept { return reinterpret_cast<void**>(&value_); }
    I* detach() noexcept {
        I* v = value_;
        value_ = nullptr;
        return v;
    }

  private:
    I* value_ = nullptr;
};

// A property-set argument: None gives null; an instance of exactly the interface type
// (_IPropertySet) gives its reference; another projected object is asked for IPropertySet;
// anything else is refused with TypeError. Lock held; the two Python types are looked up once.
// False with the Python error set.
bool property_set_from(PyObject* obj, owned_ref<IPropertySet>& out) noexcept;

// The `_from` cast of a platform object: asked for IInspectable, then for IMediaTranscoder,
// then (as wrapping does) whether it stands for a Python object, which these comparators never
// meet. Any thread.
HRESULT transcoder_from(IUnknown* object, IMediaTranscoder** out) noexcept;

}  // namespace bench
