// The call protocol of projected methods and properties, written once. A member is defined by
// the interface of its instances, its platform name and the ABI function it calls; everything
// else (arity, argument and result conversion, the interface query for members of another
// interface) follows from the ABI signature:
//
//   {"add_audio_effect",
//    py::method<abi::IMediaTranscoder, ZORBIC_W("AddAudioEffect"),
//    &abi::IMediaTranscoder::AddAudioEffect>, METH_VARARGS, nullptr}
//
// Every entry point is noexcept, admitted and bounded by the skeleton of runtime/entry.h. The
// interpreter lock is held on entry; counts, probes and conversions run with it held, and only the
// platform call (with its interface query) runs inside release_gil, over values already converted
// and owned.
#pragma once

#include <Python.h>

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "runtime/converters.h"
#include "runtime/entry.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/literals.h"
#include "runtime/probe.h"
#include "runtime/projection.h"
#include "runtime/wrap.h"

namespace py {

namespace detail {

template <typename T>
struct is_interface : std::conjunction<std::is_class<T>, std::is_base_of<IUnknown, T>> {};
template <typename T>
inline constexpr bool is_interface_v = is_interface<T>::value;

// An out-parameter: a pointer to anything but an interface (T* for a value, I** for a
// reference). An interface pointer is an in-parameter, and so is a string (HSTRING is a
// pointer to an incomplete type).
template <typename T>
inline constexpr bool is_out_v = std::is_pointer_v<T> && !std::is_same_v<T, HSTRING> &&
                                 !std::conjunction_v<std::negation<std::is_same<T, HSTRING>>,
                                                     is_interface<std::remove_pointer_t<T>>>;

template <typename... A>
struct split_params;
template <>
struct split_params<> {
    using in = std::tuple<>;
    using out = void;
};
template <typename A>
struct split_params<A> {
    using in = std::conditional_t<is_out_v<A>, std::tuple<>, std::tuple<A>>;
    using out = std::conditional_t<is_out_v<A>, std::remove_pointer_t<A>, void>;
};
template <typename A, typename B, typename... Rest>
struct split_params<A, B, Rest...> {
    static_assert(!is_out_v<A>, "only the last parameter may be an out-parameter");
    using in = decltype(std::tuple_cat(std::declval<std::tuple<A>>(),
                                       std::declval<typename split_params<B, Rest...>::in>()));
    using out = typename split_params<B, Rest...>::out;
};

template <typename Pmf>
struct member_signature;
template <typename C, typename... A>
struct member_signature<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    using abi_type = C;
    using in = typename split_params<A...>::in;
    using out = typename split_params<A...>::out;
    static constexpr std::size_t arity = std::tuple_size_v<in>;
};

// The converter of an ABI parameter type: the one-byte boolean is a bool; everything else has
// a converter of its own type.
template <typename A>
struct abi_converter {
    using type = converter<A>;
};
template <>
struct abi_converter<boolean> {
    using type = converter<bool>;
};

// The ABI value of a converted argument.
template <typename H>
decltype(auto) abi_value(H& held) {
    if constexpr (std::is_same_v<H, bool>) {
        return static_cast<boolean>(held ? 1 : 0);
    } else if constexpr (requires { held.get(); }) {
        return held.get();
    } else {
        return held;
    }
}

// Storage for an out-parameter: an owning holder for an interface reference, the zeroed value
// otherwise.
template <typename Out>
struct out_holder {
    Out value{};
    Out* put() { return &value; }
    PyObject* convert() {
        if constexpr (std::is_same_v<Out, boolean>) {
            return converter<bool>::convert(value != 0);
        } else {
            return converter<Out>::convert(value);
        }
    }
};
template <typename I>
struct out_holder<I*> {
    zorbic::com_ptr<I> value;
    I** put() { return value.put(); }
    PyObject* convert() { return converter<I*>::convert(value.get()); }
};
// A string result: owned by the holder, deleted after its conversion.
template <>
struct out_holder<HSTRING> {
    zorbic::hstring value;
    HSTRING* put() { return value.put(); }
    PyObject* convert() { return converter<HSTRING>::convert(value.get()); }
};

// Calls `call(target)` on the instance's platform object as interface Target, with the lock
// released. A member of another interface than the instance's default one asks for it first
// (a failure raises the platform error) and releases it after the call; both without the lock.
template <typename Self, typename Target, typename Call>
void call_unlocked(PyObject* self, Call&& call) {
    Self* object = static_cast<Self*>(platform_object(self));
    release_gil unlocked;
    if constexpr (std::is_same_v<Self, Target>) {
        zorbic::check_hresult(call(object));
    } else {
        const zorbic::com_ptr<Target> target = zorbic::as<Target>(object);
        zorbic::check_hresult(call(target.get()));
    }
}

// The platform call with the converted arguments, and the conversion of its result with the
// lock held again; the result holder is released after the conversion.
template <typename Self, auto Pmf, typename... Held>
PyObject* call_platform(PyObject* self, Held&... held) {
    using sig = member_signature<decltype(Pmf)>;
    using Target = typename sig::abi_type;
    if constexpr (std::is_void_v<typename sig::out>) {
        call_unlocked<Self, Target>(self, [&](Target* t) { return (t->*Pmf)(abi_value(held)...); });
        Py_RETURN_NONE;
    } else {
        out_holder<typename sig::out> result;
        call_unlocked<Self, Target>(
            self, [&](Target* t) { return (t->*Pmf)(abi_value(held)..., result.put()); });
        return result.convert();
    }
}

// Converts Pmf's arguments from `args` first to last, each into a holder of its own stack
// frame, then gives them all to `call`; they are released last converted first, after the
// call and the result conversion. Used by instance and static methods alike.
//
// The order matters: the holders end as ordinary locals do, last made first, on the normal path
// and when a later conversion throws alike. So a failed conversion releases exactly the
// arguments converted before it, and a release that runs Python code (a platform object that
// stands for a Python object drops it) finds the earlier arguments still held, never a
// half-destroyed set. A std::tuple of holders would give neither: the language leaves its
// members' destruction order unspecified.
template <auto Pmf, std::size_t I = 0, typename Call, typename... Held>
PyObject* convert_arguments(PyObject* args, Call&& call, Held&... held) {
    using sig = member_signature<decltype(Pmf)>;
    if constexpr (I == sig::arity) {
        return call(held...);
    } else {
        using A = std::tuple_element_t<I, typename sig::in>;
        auto converted = abi_converter<A>::type::convert_to(PyTuple_GET_ITEM(args, I));
        return convert_arguments<Pmf, I + 1>(args, call, held..., converted);
    }
}

}  // namespace detail

// METH_VARARGS method: admission (exact arity, probe), conversions, the call without the lock,
// the result.
template <typename Self, wide_literal Name, auto Pmf>
PyObject* method(PyObject* self, PyObject* args) noexcept {
    using sig = detail::member_signature<decltype(Pmf)>;
    static probe_cache cache;
    return entry<nullptr>([&]() -> PyObject* {
        if (!admit_method(cache, projection<Self>::class_name, Name.view(), args, sig::arity)) {
            return nullptr;
        }
        return detail::convert_arguments<Pmf>(args, [self](auto&... converted) {
            return detail::call_platform<Self, Pmf>(self, converted...);
        });
    });
}

// Property getter: admission (probe), the read without the lock, the converted value.
template <typename Self, wide_literal Name, auto Pmf>
PyObject* getter(PyObject* self, void* /*closure*/) noexcept {
    static probe_cache cache;
    return entry<nullptr>([&]() -> PyObject* {
        if (!admit_property(cache, projection<Self>::class_name, Name.view())) {
            return nullptr;
        }
        return detail::call_platform<Self, Pmf>(self);
    });
}

// Property setter: deletion refused before anything else, admission (probe), conversion, the
// write without the lock.
template <typename Self, wide_literal Name, auto Pmf>
int setter(PyObject* self, PyObject* value, void* /*closure*/) noexcept {
    using sig = detail::member_signature<decltype(Pmf)>;
    static_assert(sig::arity == 1 && std::is_void_v<typename sig::out>, "a setter takes a value");
    if (!refuse_deletion(value)) {
        return -1;
    }
    static probe_cache cache;
    return entry<-1>([&] {
        if (!admit_property(cache, projection<Self>::class_name, Name.view())) {
            return -1;
        }
        using A = std::tuple_element_t<0, typename sig::in>;
        auto converted = detail::abi_converter<A>::type::convert_to(value);
        detail::call_unlocked<Self, typename sig::abi_type>(
            self, [&](auto* target) { return (target->*Pmf)(detail::abi_value(converted)); });
        return 0;
    });
}

}  // namespace py
