// The call protocol of static methods of a projected runtime class, written once. A static
// method is a member of one of the class's statics interfaces, called on the class's
// activation factory asked for that interface:
//
//   {"get_file_from_path_async",
//    py::static_method<abi::IStorageFile, abi::IStorageFileStatics,
//                      ZORBIC_W("GetFileFromPathAsync"),
//                      &abi::IStorageFileStatics::GetFileFromPathAsync>,
//    METH_VARARGS | METH_STATIC, nullptr}
//
// Class is the class's default interface, whose projection names the platform class (the
// factory to fetch and the type the probe asks about). The protocol is py::method's: the exact
// argument count ("Invalid parameter count"), the availability probe once per process (the
// class name, the member's name and its input-parameter count), the arguments converted first
// to last with the interpreter lock held, then, with the lock released, the factory fetched
// through its factory_slot (one per class and statics interface, cached when agile) and the
// call, and the result converted with the lock held again. The entry point is noexcept, admitted
// and bounded by the skeleton of runtime/entry.h.
#pragma once

#include <Python.h>

#include <tuple>
#include <type_traits>

#include "platform/abi/base.h"
#include "platform/com_ptr.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "runtime/entry.h"
#include "runtime/exceptions.h"
#include "runtime/guards.h"
#include "runtime/members.h"
#include "runtime/probe.h"
#include "runtime/projection.h"

namespace py {

namespace detail {

// The class's factory for one statics interface: one slot per (Class, Statics), shared by all
// the static methods of that interface. Constant-initialised; any thread.
template <typename Class, typename Statics>
zorbic::factory_slot<Statics>& statics_slot() noexcept {
    static zorbic::factory_slot<Statics> slot{projection<Class>::class_name};
    return slot;
}

// Fetches the factory and calls Pmf on it with the converted arguments, the lock released;
// then converts the result with the lock held. The result holder outlives the conversion.
template <typename Class, auto Pmf, typename... Held>
PyObject* call_static(Held&... held) {
    using sig = member_signature<decltype(Pmf)>;
    using Statics = typename sig::abi_type;
    auto call = [&](auto&&... out) {
        const release_gil unlocked;
        const zorbic::com_ptr<Statics> factory = statics_slot<Class, Statics>().get();
        zorbic::check_hresult((factory.get()->*Pmf)(abi_value(held)..., out...));
    };
    if constexpr (std::is_void_v<typename sig::out>) {
        call();
        Py_RETURN_NONE;
    } else {
        out_holder<typename sig::out> result;
        call(result.put());
        return result.convert();
    }
}

}  // namespace detail

// METH_VARARGS | METH_STATIC method of the class whose default interface is Class, calling
// Pmf, a member of its statics interface Statics. Lock held on entry and on return.
template <typename Class, typename Statics, wide_literal Name, auto Pmf>
PyObject* static_method(PyObject* /*unused*/, PyObject* args) noexcept {
    using sig = detail::member_signature<decltype(Pmf)>;
    static_assert(std::is_same_v<typename sig::abi_type, Statics>,
                  "a static method is a member of the statics interface it names");
    static probe_cache cache;
    return entry<nullptr>([&]() -> PyObject* {
        if (!admit_method(cache, projection<Class>::class_name, Name.view(), args, sig::arity)) {
            return nullptr;
        }
        return detail::convert_arguments<Pmf>(
            args, [](auto&... converted) { return detail::call_static<Class, Pmf>(converted...); });
    });
}

}  // namespace py
