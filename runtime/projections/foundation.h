// Python names of the Windows.Foundation types that namespace modules exchange. The two host
// types serve operations and actions of every result and progress type.
#pragma once

#include <string_view>

#include "platform/abi/foundation.h"
#include "runtime/projection.h"

PY_PROJECT_TYPE(zorbic::abi::AsyncStatus, "zorbic.windows.foundation.AsyncStatus");

template <typename T>
struct py::projection<zorbic::abi::IAsyncOperation<T>> {
    static constexpr std::string_view python_name = "zorbic.windows.foundation._IAsyncOperation";
};

template <typename P>
struct py::projection<zorbic::abi::IAsyncActionWithProgress<P>> {
    static constexpr std::string_view python_name =
        "zorbic.windows.foundation._IAsyncActionWithProgress";
};
