// Type creation and type lookup by dotted public name, the entries create_type,
// get_type_by_name and get_type_creation_arg of the runtime's record.
//
// Every entry runs with the interpreter lock held and never throws; failures return null with
// a Python error set. The lock also guards the process-wide state here: the creation-argument
// sentinel (written once at module init) and the cache of looked-up types. The cache holds one
// strong reference to every type it has found and never drops it: types handed out borrowed
// must stay alive for the rest of the process, and dropping them at exit would run after the
// interpreter is gone. A lookup that imports can run Python code, which may release the lock
// and let other threads use the cache meanwhile; the code therefore keeps no iterator across
// the import and inserts with try_emplace, keeping whichever entry came first.
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/guards.h"
#include "standin/runtime_module/runtime_module.h"

namespace zorbic::runtime_module {
namespace {

// The object that create_type demands as its creation argument: only callers that got it from
// get_type_creation_arg may create types. Process-wide, never released.
PyObject* creation_sentinel = nullptr;

// Hashes std::string keys and std::string_view probes alike, so that a hit needs no
// allocation.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

// Dotted public name -> strong reference to the type. Lock held.
using TypeCache = std::unordered_map<std::string, PyObject*, NameHash, std::equal_to<>>;

// The last lookups by the address of the caller's text, in front of the cache: the entry's
// name (owned by the cache, whose nodes never move or go) and type. Lock held.
struct recent_lookup {
    const char* data = nullptr;
    const std::string* name = nullptr;
    PyObject* type = nullptr;
};
recent_lookup recent_lookups[64];

// Storage whose value is built on first use and never destroyed (see the file comment).
template <typename T>
union Immortal {
    Immortal() : value() {}
    ~Immortal() {}
    T value;
};

TypeCache& type_cache() {
    static Immortal<TypeCache> cache;
    return cache.value;
}

PyObject* decode(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// ValueError unless `name` is a dotted name of non-empty components with at least one dot.
bool check_dotted_name(std::string_view name) {
    if (name.empty()) {
        PyErr_SetString(PyExc_ValueError, "get_type_by_name: empty type name");
        return false;
    }
    if (name.find('\0') != std::string_view::npos) {
        PyErr_SetString(PyExc_ValueError, "get_type_by_name: type name contains a null character");
        return false;
    }
    bool has_dot = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? name.size() : dot;
        if (end == start) {
            py::pyobj_handle text(decode(name), py::steal);
            if (text) {
                PyErr_Format(PyExc_ValueError,
                             "get_type_by_name: %R is not a dotted type name (empty component)",
                             text.get());
            }
            return false;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        has_dot = true;
        start = dot + 1;
    }
    if (!has_dot) {
        py::pyobj_handle text(decode(name), py::steal);
        if (text) {
            PyErr_Format(PyExc_ValueError,
                         "get_type_by_name: %R is not a dotted type name (no module part)",
                         text.get());
        }
        return false;
    }
    return true;
}

// The cold path of get_type_by_name: import, fetch, check, cache. Lock held; may run Python
// code (the import).
PyObject* look_up_and_cache(std::string_view name) {
    if (!check_dotted_name(name)) {
        return nullptr;
    }
    const std::size_t dot = name.rfind('.');
    py::pyobj_handle module_name(decode(name.substr(0, dot)), py::steal);
    if (!module_name) {
        return nullptr;
    }
    py::pyobj_handle module(PyImport_Import(module_name.get()), py::steal);
    if (!module) {
        return nullptr;
    }
    py::pyobj_handle attribute_name(decode(name.substr(dot + 1)), py::steal);
    if (!attribute_name) {
        return nullptr;
    }
    py::pyobj_handle type(PyObject_GetAttr(module.get(), attribute_name.get()), py::steal);
    if (!type) {
        return nullptr;
    }
    if (!PyType_Check(type.get())) {
        py::pyobj_handle text(decode(name), py::steal);
        if (text) {
            PyErr_Format(PyExc_TypeError, "get_type_by_name: %R is not a type but %s", text.get(),
                         Py_TYPE(type.get())->tp_name);
        }
        return nullptr;
    }
    auto [entry, inserted] = type_cache().try_emplace(std::string(name), type.get());
    if (inserted) {
        static_cast<void>(type.release());  // the cache holds it from now on
    }
    return entry->second;
}

}  // namespace

bool init_type_registry() noexcept {
    if (creation_sentinel != nullptr) {
        return true;
    }
    creation_sentinel = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    return creation_sentinel != nullptr;
}

PyObject* get_type_creation_arg() noexcept { return creation_sentinel; }

// Lock held. Builds the type from `spec` with `bases` (any metaclass the bases imply), made
// immutable, and adds it to `module` under the last component of the type spec's name. Returns a
// new reference; on failure returns null with an error set and the module unchanged.
PyObject* create_type(PyObject* module, PyType_Spec* spec, PyObject* bases,
                      PyObject* creation_arg) noexcept {
    if (creation_arg == nullptr || creation_arg != creation_sentinel) {
        PyErr_SetString(PyExc_TypeError,
                        "create_type: the creation argument is not the runtime's "
                        "(get_type_creation_arg)");
        return nullptr;
    }
    if (module == nullptr || !PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "create_type: expected a module, got %s",
                     module == nullptr ? "NULL" : Py_TYPE(module)->tp_name);
        return nullptr;
    }
    if (spec == nullptr || spec->name == nullptr) {
        PyErr_SetString(PyExc_TypeError, "create_type: no type spec or no type name given");
        return nullptr;
    }
    if (bases == nullptr || !PyTuple_Check(bases)) {
        PyErr_Format(PyExc_TypeError, "create_type: bases must be a tuple, not %s",
                     bases == nullptr ? "NULL" : Py_TYPE(bases)->tp_name);
        return nullptr;
    }
    // The interpreter's type creation trusts a given bases tuple to be non-empty and made of
    // types (an empty one crashes it), so that is checked here.
    const Py_ssize_t base_count = PyTuple_GET_SIZE(bases);
    if (base_count == 0) {
        PyErr_SetString(PyExc_TypeError, "create_type: bases must not be empty");
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < base_count; ++i) {
        PyObject* base = PyTuple_GET_ITEM(bases, i);
        if (!PyType_Check(base)) {
            PyErr_Format(PyExc_TypeError, "create_type: bases must be types, not %s",
                         Py_TYPE(base)->tp_name);
            return nullptr;
        }
    }
    const char* dot = std::strrchr(spec->name, '.');
    const char* attribute_name = dot == nullptr ? spec->name : dot + 1;
    if (*attribute_name == '\0') {
        PyErr_Format(PyExc_ValueError, "create_type: type name '%s' ends in an empty component",
                     spec->name);
        return nullptr;
    }
    // Every projected type is immutable: no attribute of it can be set, and no instance can
    // have its __class__ assigned. Projected types share one layout, so the interpreter would
    // otherwise let an instance of one become an instance of another, whose members would then
    // call the platform object through an interface it doesn't have.
    PyType_Spec immutable = *spec;
    immutable.flags |= Py_TPFLAGS_IMMUTABLETYPE;
    py::pyobj_handle type(PyType_FromMetaclass(nullptr, module, &immutable, bases), py::steal);
    if (!type) {
        return nullptr;
    }
    if (PyModule_AddObjectRef(module, attribute_name, type.get()) < 0) {
        return nullptr;
    }
    return type.release();
}

// Lock held. The type under a dotted public name, borrowed; the cache keeps it alive. A hit is
// one hash lookup; a miss imports the module part and takes the attribute. Failures are not
// cached, so a later call tries again.
PyObject* get_type_by_name(const py::TypeName* name) noexcept {
    if (name == nullptr || (name->data == nullptr && name->size != 0)) {
        PyErr_SetString(PyExc_TypeError, "get_type_by_name: no type name given");
        return nullptr;
    }
    const std::string_view key =
        name->size == 0 ? std::string_view() : std::string_view(name->data, name->size);
    // Callers pass names in static text, so the text's address finds the entry without
    // hashing the name; the name itself is still compared, so reused memory can't mislead it.
    recent_lookup& recent = recent_lookups[(reinterpret_cast<std::uintptr_t>(key.data()) >> 3) %
                                           std::size(recent_lookups)];
    if (recent.data == key.data() && recent.name != nullptr && *recent.name == key) {
        return recent.type;
    }
    try {
        TypeCache& cache = type_cache();
        if (auto entry = cache.find(key); entry != cache.end()) {
            recent = {key.data(), &entry->first, entry->second};
            return entry->second;
        }
        return look_up_and_cache(key);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
    }
}

}  // namespace zorbic::runtime_module
