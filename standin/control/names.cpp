// The check of the type and member names that controls take: a name the stand-in doesn't have
// would make a control that never acts, and a test that passes without testing anything. The
// names known are the stand-in's own lists (its injection points, its class metadata); an
// unknown one is a ValueError naming the close ones, found with difflib on the names folded
// to lower case without underscores (so that a Python name finds its ABI name).
#include <Python.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/guards.h"
#include "standin/control.h"
#include "standin/control/names.h"

namespace zorbic::control {
namespace {

using name_lister = UINT32 (*)(const char* type_name, const char** names, UINT32 capacity);

// The names a lister gives for `type_name` (null: the types). Throws std::bad_alloc.
std::vector<const char*> listed(name_lister list, const char* type_name) {
    std::vector<const char*> names(list(type_name, nullptr, 0));
    names.resize(list(type_name, names.data(), static_cast<UINT32>(names.size())));
    return names;
}

bool is_listed(const std::vector<const char*>& names, std::string_view name) {
    for (const char* known : names) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

std::string folded(std::string_view name) {
    std::string result;
    for (const char c : name) {
        if (c != '_') {
            result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return result;
}

// The known names close to `name`, as a str ("\"A\", \"B\""), empty when none is; null with a
// Python error set when that fails.
py::pyobj_handle close_names(std::string_view name, const std::vector<const char*>& known) {
    py::pyobj_handle difflib(PyImport_ImportModule("difflib"), py::steal);
    py::pyobj_handle candidates(PyList_New(0), py::steal);
    py::pyobj_handle originals(PyDict_New(), py::steal);
    if (!difflib || !candidates || !originals) {
        return {};
    }
    for (const char* each : known) {
        py::pyobj_handle key(PyUnicode_FromString(folded(each).c_str()), py::steal);
        py::pyobj_handle original(PyUnicode_FromString(each), py::steal);
        if (!key || !original || PyList_Append(candidates.get(), key.get()) < 0 ||
            PyDict_SetItem(originals.get(), key.get(), original.get()) < 0) {
            return {};
        }
    }
    const std::string asked = folded(name);
    py::pyobj_handle matches(PyObject_CallMethod(difflib.get(), "get_close_matches", "sOid",
                                                 asked.c_str(), candidates.get(), 3, 0.6),
                             py::steal);
    if (!matches) {
        return {};
    }
    py::pyobj_handle quoted(PyList_New(0), py::steal);
    if (!quoted) {
        return {};
    }
    const Py_ssize_t n = PyList_Size(matches.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* original = PyDict_GetItem(originals.get(), PyList_GET_ITEM(matches.get(), i));
        py::pyobj_handle text(
            original == nullptr ? nullptr : PyUnicode_FromFormat("\"%U\"", original), py::steal);
        if (!text || PyList_Append(quoted.get(), text.get()) < 0) {
            return {};
        }
    }
    py::pyobj_handle separator(PyUnicode_FromString(", "), py::steal);
    if (!separator) {
        return {};
    }
    return py::pyobj_handle(PyUnicode_Join(separator.get(), quoted.get()), py::steal);
}

// Sets the ValueError for an unknown name: "<control>: the stand-in has no <what> "<name>"
// <where>; close: ..." (or "; nothing close"). `where` may be empty.
void refuse(const char* control, const char* what, std::string_view name, const std::string& where,
            const std::vector<const char*>& known) {
    py::pyobj_handle close = close_names(name, known);
    if (!close) {
        return;
    }
    PyErr_Format(PyExc_ValueError, "%s: the stand-in has no %s \"%s\"%s; %s%U", control, what,
                 std::string(name).c_str(), where.c_str(),
                 PyUnicode_GetLength(close.get()) > 0 ? "close: " : "nothing close", close.get());
}

bool check_pair(name_lister list, const char* control, const char* type_name, const char* member,
                const char* member_hint) {
    try {
        const std::vector<const char*> types = listed(list, nullptr);
        if (!is_listed(types, type_name)) {
            refuse(control, "type", type_name, "", types);
            return false;
        }
        if (member == nullptr) {
            return true;
        }
        const std::vector<const char*> members = listed(list, type_name);
        if (!is_listed(members, member)) {
            refuse(control, "member", member, std::string(" of ") + type_name + member_hint,
                   members);
            return false;
        }
        return true;
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
}

}  // namespace

bool check_injection_point(const char* control, const char* type_name, const char* member) {
    return check_pair(&standin_injection_names, control, type_name, member,
                      " (members are ABI names, such as \"put_TrimStartTime\")");
}

bool check_metadata_member(const char* control, const char* type_name, const char* member) {
    return check_pair(&standin_metadata_names, control, type_name, member,
                      " (methods and properties by name, such as \"TrimStartTime\")");
}

bool check_runtime_class(const char* control, const char* class_name) {
    // A runtime class of the stand-in is one whose factory's ActivateInstance can be steered.
    try {
        std::vector<const char*> classes;
        for (const char* type : listed(&standin_injection_names, nullptr)) {
            if (is_listed(listed(&standin_injection_names, type), "ActivateInstance")) {
                classes.push_back(type);
            }
        }
        if (is_listed(classes, class_name)) {
            return true;
        }
        refuse(control, "runtime class", class_name, "", classes);
        return false;
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
}

}  // namespace zorbic::control
