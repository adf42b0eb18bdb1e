// The thin wrappers of the control module over standin/control.h: availability answers,
// injected failures and delays, activation, apartments, held asynchronous work, handler
// results, task-memory failures, the live-object count and the words of refused prepares.
//
// Each runs with the interpreter lock held while it converts its arguments, and gives the lock
// up (py::release_gil) around the stand-in call: a control may wait for the thread pool, whose
// workers may be waiting for the lock to run a Python handler. Nothing Python is touched while
// the lock is released; the C strings passed on belong to argument objects that the caller
// keeps alive for the whole call.
#include <Python.h>

#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/guards.h"
#include "standin/control.h"
#include "standin/control/arguments.h"
#include "standin/control/functions.h"
#include "standin/control/names.h"

namespace zorbic::control {
namespace {

// PyArg_ParseTupleAndKeywords takes its keyword list as char** in this interpreter version.
template <std::size_t N>
char** keywords(const char* (&list)[N]) {
    // The cast only drops const to suit the signature; the parser reads the list up to its closing
    // null and doesn't write to it.
    return const_cast<char**>(list);
}

// The runtime classes whose activation a control has changed, for reset() to undo. Interpreter
// lock held (never touched while it is released); never destroyed.
std::set<std::string>& steered_classes() {
    static auto* classes = new std::set<std::string>;
    return *classes;
}

// Notes a class steered; false with MemoryError set when that fails. Lock held.
bool remember_steered(const char* class_name) {
    try {
        // The set keeps its own copy of the name, because the C string lives only as long as the
        // caller's argument. A class that is already noted leaves the set as it is.
        steered_classes().insert(class_name);
        return true;
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
}

// Drains the handler results into `results` (null: drops them); false when out of memory (the
// codes drained so far are lost). Lock released.
bool drain_handler_results(std::vector<HRESULT>* results) {
    bool complete = true;
    HRESULT batch[64];
    UINT32 copied = 0;
    do {
        copied = standin_handler_results(batch, 64);
        if (results != nullptr && complete) {
            try {
                results->insert(results->end(), batch, batch + copied);
            } catch (const std::bad_alloc&) {
                complete = false;
            }
        }
    } while (copied == 64);
    // A full batch may have more behind it, so only a shorter one ends the loop: 130 results come
    // as 64, 64 and 2, while exactly 64 take a second call that copies 0.
    return complete;
}

}  // namespace

PyObject* set_present(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"type_name", "member", "present", "arity", nullptr};
    const char* type_name = nullptr;
    const char* member = nullptr;
    int present = 0;
    PyObject* arity_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ssp|O:set_present", keywords(kwlist),
                                     &type_name, &member, &present, &arity_object)) {
        return nullptr;
    }
    int arity = -1;  // every arity
    // None, given or by default, leaves arity at -1. A caller can't pass -1 as an int, because
    // count_argument refuses negative numbers.
    if (arity_object != Py_None && !count_argument(arity_object, "arity", &arity)) {
        return nullptr;
    }
    if (!check_metadata_member("set_present", type_name, member)) {
        return nullptr;
    }
    {
        // The inner block ends the release before the return below, which touches a Python object
        // and so needs the lock again.
        py::release_gil unlocked;
        standin_set_present(type_name, member, present, arity);
    }
    Py_RETURN_NONE;
}

PyObject* reset_present(PyObject*, PyObject*) {
    {
        py::release_gil unlocked;
        standin_reset_present();
    }
    Py_RETURN_NONE;
}

PyObject* api_queries(PyObject*, PyObject*) {
    UINT64 count = 0;
    {
        py::release_gil unlocked;
        count = standin_api_queries();
    }
    return PyLong_FromUnsignedLongLong(count);
}

// Sets up an injected failure with an optional message. The message may be None, but count may
// not: leaving it out means 1, while an explicit None reaches count_argument and raises TypeError.
PyObject* fail_next(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"type_name", "member", "hresult", "message", "count", nullptr};
    const char* type_name = nullptr;
    const char* member = nullptr;
    PyObject* hresult_object = nullptr;
    PyObject* message_object = Py_None;
    PyObject* count_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ssO|OO:fail_next", keywords(kwlist), &type_name,
                                     &member, &hresult_object, &message_object, &count_object)) {
        return nullptr;
    }
    if (!check_injection_point("fail_next", type_name, member)) {
        return nullptr;
    }
    HRESULT code = 0;
    if (!hresult_argument(hresult_object, &code)) {
        return nullptr;
    }
    // Zero and positive codes are refused: 0 and 1 raise ValueError, while 0x80004005 has become
    // negative in hresult_argument and passes.
    if (SUCCEEDED(code)) {
        PyErr_Format(PyExc_ValueError, "fail_next: 0x%08X is not a failure code",
                     static_cast<unsigned>(code));
        return nullptr;
    }
    int count = 1;
    if (count_object != nullptr && !count_argument(count_object, "count", &count)) {
        return nullptr;
    }
    std::u16string message;
    // Keeps a missing message apart from an empty one: None is passed as a null pointer, an empty
    // str as a valid pointer with length 0.
    const bool has_message = message_object != Py_None;
    if (has_message && !utf16_argument(message_object, &message)) {
        return nullptr;
    }
    {
        py::release_gil unlocked;
        // The length goes along with the pointer, so a NUL character inside the message doesn't
        // cut it short. The cast to UINT32 loses nothing, because utf16_argument has already
        // refused longer text.
        standin_fail_next(type_name, member, code, has_message ? message.c_str() : nullptr,
                          static_cast<UINT32>(message.size()), count);
    }
    Py_RETURN_NONE;
}

PyObject* delay_next(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"type_name", "member", "seconds", "count", nullptr};
    const char* type_name = nullptr;
    const char* member = nullptr;
    double seconds = 0;
    PyObject* count_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ssd|O:delay_next", keywords(kwlist), &type_name,
                                     &member, &seconds, &count_object)) {
        return nullptr;
    }
    if (!check_injection_point("delay_next", type_name, member)) {
        return nullptr;
    }
    // Written as a negated comparison so that NaN is refused too: each ordered comparison with NaN
    // is false, so a test for seconds < 0 would let it through.
    if (!(seconds >= 0)) {
        PyErr_SetString(PyExc_ValueError, "delay_next: seconds must not be negative");
        return nullptr;
    }
    int count = 1;
    if (count_object != nullptr && !count_argument(count_object, "count", &count)) {
        return nullptr;
    }
    {
        py::release_gil unlocked;
        standin_delay_next(type_name, member, seconds, count);
    }
    Py_RETURN_NONE;
}

PyObject* reset_injections(PyObject*, PyObject*) {
    {
        py::release_gil unlocked;
        standin_reset_injections();
    }
    Py_RETURN_NONE;
}

PyObject* fail_activation(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"class_name", "hresult", nullptr};
    const char* class_name = nullptr;
    PyObject* hresult_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO:fail_activation", keywords(kwlist),
                                     &class_name, &hresult_object)) {
        return nullptr;
    }
    if (!check_runtime_class("fail_activation", class_name)) {
        return nullptr;
    }
    // Zero stands for a reset, so None and an explicit 0 take the same path.
    HRESULT code = 0;  // resets
    if (hresult_object != Py_None) {
        if (!hresult_argument(hresult_object, &code)) {
            return nullptr;
        }
        // Tests for a positive code rather than using SUCCEEDED, which would also refuse the 0
        // that asks for a reset.
        if (code > 0) {
            PyErr_Format(PyExc_ValueError,
                         "fail_activation: 0x%08X is not a failure code (None or 0 resets)",
                         static_cast<unsigned>(code));
            return nullptr;
        }
    }
    // The class is noted before its activation is changed. If noting it fails, MemoryError is
    // raised with nothing changed, so reset() can't miss a class steered here. A call that only
    // resets adds no name, and a name noted earlier stays until reset().
    if (code != 0 && !remember_steered(class_name)) {
        return nullptr;
    }
    {
        py::release_gil unlocked;
        standin_fail_activation(class_name, code);
    }
    Py_RETURN_NONE;
}

PyObject* activation_yields(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"class_name", "kind", nullptr};
    const char* class_name = nullptr;
    const char* kind = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sz:activation_yields", keywords(kwlist),
                                     &class_name, &kind)) {
        return nullptr;
    }
    // The views compare the characters, not the pointers. None arrives as a null pointer, from
    // which no string_view may be built, hence the null test in front of each.
    if (kind != nullptr && std::string_view(kind) != "null" &&
        std::string_view(kind) != "no-interface") {
        PyErr_Format(PyExc_ValueError,
                     "activation_yields: kind must be \"null\", \"no-interface\" or None, not "
                     "\"%s\"",
                     kind);
        return nullptr;
    }
    // The class name is checked first, so a refused name never enters the set. A null kind undoes
    // the control and therefore needs no note.
    if (!check_runtime_class("activation_yields", class_name) ||
        (kind != nullptr && !remember_steered(class_name))) {
        return nullptr;
    }
    int accepted = 0;
    {
        py::release_gil unlocked;
        accepted = standin_activation_yields(class_name, kind);
    }
    if (kind != nullptr && accepted == 0) {
        PyErr_Format(PyExc_ValueError, "activation_yields: the stand-in refused kind \"%s\"", kind);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Only reads a counter, so it notes no class for reset().
PyObject* activations(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"class_name", nullptr};
    const char* class_name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:activations", keywords(kwlist),
                                     &class_name)) {
        return nullptr;
    }
    UINT64 count = 0;
    {
        py::release_gil unlocked;
        count = standin_activations(class_name);
    }
    return PyLong_FromUnsignedLongLong(count);
}

PyObject* set_factory_agile(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"class_name", "agile", nullptr};
    const char* class_name = nullptr;
    int agile = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sp:set_factory_agile", keywords(kwlist),
                                     &class_name, &agile)) {
        return nullptr;
    }
    // Agile is the state that reset() restores, so only a switch to non-agile has to be noted.
    if (!check_runtime_class("set_factory_agile", class_name) ||
        (agile == 0 && !remember_steered(class_name))) {
        return nullptr;
    }
    {
        py::release_gil unlocked;
        standin_set_factory_agile(class_name, agile);
    }
    Py_RETURN_NONE;
}

// An int kind sets the apartment type that is reported; None makes the apartment query fail
// instead. The qualifier's range is checked in both cases, though with None it isn't passed on.
PyObject* set_apartment(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"kind", "qualifier", nullptr};
    PyObject* kind_object = nullptr;
    int qualifier = APTTYPEQUALIFIER_NONE;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:set_apartment", keywords(kwlist),
                                     &kind_object, &qualifier)) {
        return nullptr;
    }
    if (qualifier < APTTYPEQUALIFIER_NONE || qualifier > APTTYPEQUALIFIER_RESERVED_1) {
        PyErr_Format(PyExc_ValueError, "set_apartment: %d is no APTTYPEQUALIFIER (0 to 7)",
                     qualifier);
        return nullptr;
    }
    if (kind_object == Py_None) {
        // Lives to the end of this branch, so the lock is back before None is returned.
        py::release_gil unlocked;
        standin_fail_apartment_query();
    } else {
        const long kind = PyLong_AsLong(kind_object);
        // A plain -1 sets no error and goes on to the range check, which refuses it with
        // ValueError.
        if (kind == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (kind < APTTYPE_STA || kind > APTTYPE_MAINSTA) {
            PyErr_Format(PyExc_ValueError,
                         "set_apartment: %ld is no APTTYPE (0 STA, 1 MTA, 2 NA, 3 MAINSTA)", kind);
            return nullptr;
        }
        // Declared only after the checks, since their errors must be set with the lock held.
        py::release_gil unlocked;
        standin_set_apartment(static_cast<int>(kind), qualifier);
    }
    Py_RETURN_NONE;
}

PyObject* clear_apartment(PyObject*, PyObject*) {
    {
        py::release_gil unlocked;
        standin_clear_apartment();
    }
    Py_RETURN_NONE;
}

PyObject* hold(PyObject*, PyObject*) {
    {
        py::release_gil unlocked;
        standin_hold();
    }
    Py_RETURN_NONE;
}

PyObject* release(PyObject*, PyObject*) {
    {
        py::release_gil unlocked;
        standin_release();
    }
    Py_RETURN_NONE;
}

PyObject* handler_results(PyObject*, PyObject*) {
    std::vector<HRESULT> results;
    bool complete = true;
    {
        py::release_gil unlocked;
        complete = drain_handler_results(&results);
    }
    if (!complete) {
        return PyErr_NoMemory();
    }
    // The new list's slots start out null. The handle owns the list, so an early return below
    // frees it together with the codes stored so far; a list may be freed with null slots.
    py::pyobj_handle list(PyList_New(static_cast<Py_ssize_t>(results.size())), py::steal);
    if (!list) {
        return nullptr;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Codes come out signed: E_FAIL appears as -2147467259, not as 0x80004005. PyList_SET_ITEM
        // takes over the new reference, so it isn't released here.
        PyObject* code = PyLong_FromLong(results[i]);
        if (code == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), code);
    }
    return list.release();
}

PyObject* wait_idle(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"seconds", nullptr};
    double seconds = 5.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|d:wait_idle", keywords(kwlist), &seconds)) {
        return nullptr;
    }
    // Refuses NaN along with negative numbers, as in delay_next.
    if (!(seconds >= 0)) {
        PyErr_SetString(PyExc_ValueError, "wait_idle: seconds must not be negative");
        return nullptr;
    }
    BOOL idle = 0;
    {
        py::release_gil unlocked;
        idle = standin_wait_idle(seconds);
    }
    // Running out of time isn't an error: the caller gets False and has to test for it.
    return PyBool_FromLong(idle);
}

PyObject* fail_task_alloc(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"count", nullptr};
    PyObject* count_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:fail_task_alloc", keywords(kwlist),
                                     &count_object)) {
        return nullptr;
    }
    int count = 1;
    if (count_object != nullptr && !count_argument(count_object, "count", &count)) {
        return nullptr;
    }
    {
        py::release_gil unlocked;
        standin_fail_task_alloc(count);
    }
    Py_RETURN_NONE;
}

PyObject* set_engine_library(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* kwlist[] = {"path", nullptr};
    const char* path = nullptr;
    // The z format turns None into a null pointer, the same value that reset() passes.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "z:set_engine_library", keywords(kwlist),
                                     &path)) {
        return nullptr;
    }
    {
        py::release_gil unlocked;
        standin_set_engine_library(path);
    }
    Py_RETURN_NONE;
}

PyObject* live_objects(PyObject*, PyObject*) {
    INT64 count = 0;
    {
        py::release_gil unlocked;
        count = standin_live_objects();
    }
    return PyLong_FromLongLong(count);
}

PyObject* live_strings(PyObject*, PyObject*) {
    INT64 count = 0;
    {
        py::release_gil unlocked;
        count = standin_live_strings();
    }
    return PyLong_FromLongLong(count);
}

PyObject* last_refusal(PyObject*, PyObject*) {
    // The words may change between the calls (a prepare of this thread finishing meanwhile):
    // asked again until they fit.
    std::string words;
    INT32 length = 0;
    {
        py::release_gil unlocked;
        try {
            // The first call offers an empty buffer and learns the length. For 40 bytes of words
            // it returns 40, the buffer grows to 40, and the second call returns 40, which fits
            // and ends the loop. A negative answer ends it at once.
            while ((length = standin_last_refusal(words.data(),
                                                  static_cast<UINT32>(words.size()))) >= 0 &&
                   static_cast<std::size_t>(length) > words.size()) {
                words.resize(static_cast<std::size_t>(length));
            }
        } catch (const std::bad_alloc&) {
            // No Python error can be set while the lock is released, so the failure is carried out
            // of the block as -2 and becomes MemoryError below.
            length = -2;
        }
    }
    if (length == -2) {
        return PyErr_NoMemory();
    }
    // Other negative answers give None, while a length of 0 gives an empty str.
    if (length < 0) {
        Py_RETURN_NONE;
    }
    // Decodes length bytes rather than the whole buffer, which may be larger if the words became
    // shorter between two calls. Bytes that aren't valid UTF-8 become replacement characters
    // instead of raising.
    return PyUnicode_DecodeUTF8(words.data(), length, "replace");
}

PyObject* reset(PyObject*, PyObject*) noexcept {
    try {
        // The names are copied because the set may be touched only with the lock held, while the
        // loop below runs without it. Clearing comes after the copy, so a failed copy leaves the
        // set whole for another reset().
        const std::vector<std::string> classes(steered_classes().begin(), steered_classes().end());
        steered_classes().clear();
        py::release_gil unlocked;
        standin_release();
        standin_reset_present();
        standin_reset_injections();
        // The set records that a class was steered but not by which control, so all three settings
        // are put back for each name.
        for (const std::string& name : classes) {
            standin_fail_activation(name.c_str(), 0);
            standin_activation_yields(name.c_str(), nullptr);
            standin_set_factory_agile(name.c_str(), 1);
        }
        standin_clear_apartment();
        standin_fail_task_alloc(0);
        standin_set_engine_library(nullptr);
        standin_forget_refusal();
        // With a null target nothing is stored or allocated, so the result is always true and
        // needs no test.
        drain_handler_results(nullptr);
    } catch (...) {
        return PyErr_NoMemory();  // before anything was undone: copying the class names
    }
    Py_RETURN_NONE;
}

}  // namespace zorbic::control
