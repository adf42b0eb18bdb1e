// What the binding knows of each platform type it projects: the dotted public name of its
// Python type (looked up through the runtime on every use), and for runtime classes the
// platform class name. Specialised next to each namespace's declarations:
//
//   template <> struct py::projection<abi::IStorageFile> {
//       static constexpr std::string_view python_name = "zorbic.windows.storage._IStorageFile";
//   };
#pragma once

#include <string_view>

#include "platform/abi/win32.h"

namespace py {

template <typename T>
struct projection;

// Declares the projection of a runtime class whose default interface is I.
#define PY_PROJECT_CLASS(I, python, platform)                        \
    template <>                                                      \
    struct py::projection<I> {                                       \
        static constexpr std::string_view python_name = python;      \
        static constexpr zorbic::wstring_view class_name = platform; \
    }

// Declares the projection of an interface, or of an enum or struct type.
#define PY_PROJECT_TYPE(T, python)                              \
    template <>                                                 \
    struct py::projection<T> {                                  \
        static constexpr std::string_view python_name = python; \
    }

}  // namespace py
