// The record of entry points behind the capsule "zorbic._zorbic._C_API" of the runtime module
// zorbic._zorbic: the layout is an ABI contract between the runtime module and every namespace
// module. Little-endian; entry k lies at offset 24 + 8k with 8-byte pointers (24 + 4k on
// 32-bit Windows).
//
// Every entry is called with the interpreter lock held, never throws, and reports failure by a
// null or false result with a Python error set. Results are borrowed unless said otherwise.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace py {

class Array;

// A dotted public name such as "zorbic.windows.foundation.AsyncStatus" (not NUL-terminated).
struct TypeName {
    const char* data;
    std::size_t size;
};

inline constexpr std::uint64_t runtime_api_magic[2] = {0x4d058458b6c6659bULL,
                                                       0xd2e7976588a329acULL};
inline constexpr std::uint16_t runtime_api_major = 4;
inline constexpr std::uint16_t runtime_api_minor = 2;

struct RuntimeApi {
    std::uint64_t magic[2];
    std::uint16_t abi_major;
    std::uint16_t abi_minor;
    std::uint32_t reserved;
    // 0: creates the type from `spec` with `bases`, adds it to `module` under the last
    // component of the type spec's name and returns a new reference to it.
    PyObject* (*create_type)(PyObject* module, PyType_Spec* spec, PyObject* bases,
                             PyObject* creation_arg);
    // 1: the type registered under a dotted public name; borrowed (the runtime keeps it alive).
    PyObject* (*get_type_by_name)(const TypeName* name);
    void* unused_2_to_8[7];
    // 9: the object to hand to create_type; borrowed.
    PyObject* (*get_type_creation_arg)();
    // 10: the common base type of all projected objects; borrowed.
    PyTypeObject* (*get_object_type)();
    void* unused_11;
    // 12: gives `holder` (ownership passes in every case) to the array `array`.
    bool (*assign_array)(PyObject* array, Array* holder);
};

// Entry k lies at offset 24 + k pointers: 24 + 8k with 8-byte pointers (the published
// layout), 24 + 4k on 32-bit Windows, where the header keeps its 24 bytes.
constexpr std::size_t runtime_api_entry_offset(std::size_t k) { return 24 + k * sizeof(void*); }
static_assert(offsetof(RuntimeApi, abi_major) == 16);
static_assert(offsetof(RuntimeApi, abi_minor) == 18);
static_assert(offsetof(RuntimeApi, create_type) == runtime_api_entry_offset(0));
static_assert(offsetof(RuntimeApi, get_type_by_name) == runtime_api_entry_offset(1));
static_assert(offsetof(RuntimeApi, get_type_creation_arg) == runtime_api_entry_offset(9));
static_assert(offsetof(RuntimeApi, get_object_type) == runtime_api_entry_offset(10));
static_assert(offsetof(RuntimeApi, assign_array) == runtime_api_entry_offset(12));
static_assert(sizeof(void*) != 8 || runtime_api_entry_offset(12) == 120);

inline constexpr const char* runtime_module_name = "zorbic._zorbic";
inline constexpr const char* runtime_capsule_name = "zorbic._zorbic._C_API";

}  // namespace py
