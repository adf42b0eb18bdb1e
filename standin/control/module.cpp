// The module definition and init function of `zorbic.standin`, the control module through which
// tests (the project's and users' own) steer the stand-in Windows Runtime. Single-phase, no state
// of its own: every function forwards to the stand-in system's process-wide controls. Loads only in
// the main interpreter, as the modules it steers: with m_size 0 the interpreter runs the init for
// each import in another interpreter too (it would copy a module of m_size -1 there without it).
// Lock held in init.
#include <Python.h>

#include "runtime/module_init.h"
#include "standin/control/functions.h"

namespace zorbic::control {
namespace {

constexpr int keywords = METH_VARARGS | METH_KEYWORDS;

// Lets functions of both shapes, two parameters and three, sit in the one pointer type that the
// table has. F is deduced from the argument, so a noexcept function such as reset fits as well.
// The price is that the compiler no longer compares signature and flags: a three-parameter
// function must be listed with the keywords flags and a two-parameter one with METH_NOARGS, or the
// interpreter calls it with the wrong number of arguments.
template <typename F>
PyCFunction function(F* f) {
    // The step through void (*)() keeps compilers that warn about casts between unlike function
    // types quiet, since they accept that type as a generic function pointer. Neither cast changes
    // the address. Calling through the stored type would be undefined for a three-parameter
    // function, so the interpreter converts the pointer back to the type that the entry's flags
    // name before it calls.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Each docstring opens with a signature line closed by "--" and a blank line; the interpreter
// splits it off as the text that inspect.signature reads, and help shows the rest. Nothing checks
// that text against the parsing in the function, so names, order and defaults must be changed in
// both: python_backed shows "projected, backing", the same two names as its kwlist. For
// METH_NOARGS entries the interpreter itself rejects arguments with a TypeError and passes null as
// the second parameter. The all-null last entry ends the scan and must stay last. Function objects
// keep pointing into this array, so it needs static storage.
PyMethodDef control_methods[] = {
    {"set_present", function(&set_present), keywords,
     "set_present($module, /, type_name, member, present, arity=None)\n--\n\n"
     "From now on ApiInformation answers `present` (a bool) for `member` of `type_name`\n"
     "(IsMethodPresent and IsPropertyPresent), for every arity of a method, or, with\n"
     "`arity`, for that overload only. reset_present() undoes every such answer. A type or\n"
     "member that the stand-in's class metadata lacks is refused (ValueError)."},
    {"reset_present", function(&reset_present), METH_NOARGS,
     "reset_present($module, /)\n--\n\nForget every answer set with set_present: the class "
     "metadata answers "
     "again."},
    {"api_queries", function(&api_queries), METH_NOARGS,
     "api_queries($module, /)\n--\n\nHow many IsMethodPresent/IsPropertyPresent calls were made so "
     "far in this process."},
    {"fail_next", function(&fail_next), keywords,
     "fail_next($module, /, type_name, member, hresult, message=None, count=1)\n--\n\n"
     "The next `count` platform calls of `member` (its ABI name, e.g. \"put_TrimStartTime\")\n"
     "on `type_name` (the runtime class or generic interface the call lands on, e.g.\n"
     "\"Windows.Foundation.IAsyncInfo\") fail with `hresult`, a failure code given signed or\n"
     "unsigned (0x80004005). With `message` (a str) the failure originates it as the\n"
     "restricted error description. Success codes are refused (ValueError), and so are a\n"
     "type or member without an injection point in the stand-in (the message names the\n"
     "close ones)."},
    {"delay_next", function(&delay_next), keywords,
     "delay_next($module, /, type_name, member, seconds, count=1)\n--\n\n"
     "The next `count` platform calls of `member` on `type_name` take `seconds` before they\n"
     "answer, e.g. to see that the caller gave up the interpreter lock meanwhile. Names are\n"
     "checked as fail_next checks them."},
    {"reset_injections", function(&reset_injections), METH_NOARGS,
     "reset_injections($module, /)\n--\n\nForget every pending failure and delay set with "
     "fail_next and "
     "delay_next."},
    {"fail_activation", function(&fail_activation), keywords,
     "fail_activation($module, /, class_name, hresult)\n--\n\n"
     "RoGetActivationFactory of the runtime class fails with `hresult` (a failure code, signed\n"
     "or unsigned) from now on; None (or 0) resets. A class that the stand-in lacks is\n"
     "refused (ValueError), here and in activation_yields and set_factory_agile."},
    {"activation_yields", function(&activation_yields), keywords,
     "activation_yields($module, /, class_name, kind)\n--\n\n"
     "ActivateInstance of the runtime class yields \"null\" (no object) or \"no-interface\"\n"
     "(an object lacking the class's default interface) from now on; None resets. Any other\n"
     "kind raises ValueError."},
    {"activations", function(&activations), keywords,
     "activations($module, /, class_name)\n--\n\nHow many times the activation factory of the "
     "runtime "
     "class was fetched from the system (RoGetActivationFactory)."},
    {"set_factory_agile", function(&set_factory_agile), keywords,
     "set_factory_agile($module, /, class_name, agile)\n--\n\nWhether the activation factory of "
     "the runtime "
     "class answers IAgileObject (by default it does)."},
    {"set_apartment", function(&set_apartment), keywords,
     "set_apartment($module, /, kind, qualifier=0)\n--\n\n"
     "For the calling thread, CoGetApartmentType reports `kind` (APTTYPE: 0 STA, 1 MTA, 2 NA,\n"
     "3 MAINSTA) and `qualifier` (APTTYPEQUALIFIER, 0 to 7) from now on; with kind None the\n"
     "query fails (CO_E_NOTINITIALIZED). clear_apartment() undoes it."},
    {"clear_apartment", function(&clear_apartment), METH_NOARGS,
     "clear_apartment($module, /)\n--\n\nFor the calling thread, CoGetApartmentType reports the "
     "thread's real "
     "apartment again."},
    {"hold", function(&hold), METH_NOARGS,
     "hold($module, /)\n--\n\nAsynchronous work started from now on does not finish before "
     "release() (it can "
     "still be cancelled)."},
    {"release", function(&release), METH_NOARGS,
     "release($module, /)\n--\n\nLet asynchronous work held since hold() finish."},
    {"handler_results", function(&handler_results), METH_NOARGS,
     "handler_results($module, /)\n--\n\nThe result codes (signed) that handlers returned to the "
     "system since the last call, oldest first; the call drains them."},
    {"wait_idle", function(&wait_idle), keywords,
     "wait_idle($module, /, seconds=5.0)\n--\n\nWait, with the interpreter lock released, until no "
     "asynchronous work is running or queued, at most `seconds`; True when idle."},
    {"fail_task_alloc", function(&fail_task_alloc), keywords,
     "fail_task_alloc($module, /, count=1)\n--\n\nThe next `count` CoTaskMemAlloc calls fail."},
    {"set_engine_library", function(&set_engine_library), keywords,
     "set_engine_library($module, /, path)\n--\n\nThe library that the next prepare loads the "
     "transcode engine from, while\nno engine has loaded yet: an absolute path, or a file name "
     "beside the system's\nlibraries; None for the system's own. A loaded engine stays."},
    {"live_objects", function(&live_objects), METH_NOARGS,
     "live_objects($module, /)\n--\n\nHow many stand-in platform objects are alive."},
    {"live_strings", function(&live_strings), METH_NOARGS,
     "live_strings($module, /)\n--\n\nHow many heap platform strings (HSTRINGs) are alive; "
     "fast-pass "
     "reference strings allocate nothing and are never counted."},
    {"last_refusal", function(&last_refusal), METH_NOARGS,
     "last_refusal($module, /)\n--\n\n"
     "Why the last prepare that the calling thread started and that has finished can't\n"
     "transcode, in words (a str), when it was refused (CanTranscode false: the platform\n"
     "answers the reason alone, e.g. \"the source has no audio and no video\" where it\n"
     "answers UNKNOWN); None when that prepare can transcode or failed, and when the thread\n"
     "has started none since it began or called reset(). Other threads' prepares don't\n"
     "change what a thread is told."},
    {"reset", function(&reset), METH_NOARGS,
     "reset($module, /)\n--\n\n"
     "Undo every control: held work is released; availability answers, pending failures and\n"
     "delays, activation failures, yields and non-agile factories are forgotten; the calling\n"
     "thread's apartment is its own again (other threads' stay as set); task-memory failures\n"
     "are off; the engine library is the system's own again; the calling thread's refusal\n"
     "words are forgotten (last_refusal() is None); the handler results are drained."},
    {"python_backed", function(&python_backed), keywords,
     "python_backed($module, /, projected, backing)\n--\n\n"
     "Makes the platform object behind `projected` stand for the Python object `backing`: it\n"
     "answers IPythonObjectSource from now on, handing out `backing`. Returns a new projected\n"
     "object of the same Python type over the same platform object."},
    {nullptr, nullptr, 0, nullptr},
};

// Static and not const, because the interpreter writes its own bookkeeping into the head and
// refers to the definition for as long as the module lives. The fields are positional: after the
// method table come slots, traverse, clear and free, all null. Null slots are what permits
// PyModule_Create in the init, which refuses a definition that has slots. With no module state
// there is nothing for the other three to visit or release.
PyModuleDef control_module = {
    PyModuleDef_HEAD_INIT,
    "zorbic.standin",
    "Controls of the stand-in Windows Runtime, for tests of code written against zorbic.windows.\n"
    "\n"
    "Code that runs on the stand-in can be steered from a test to see how it copes with what\n"
    "Windows may do to it:\n"
    "\n"
    "- an older Windows, lacking a member: set_present(), api_queries(), reset_present();\n"
    "- a failing or slow platform call: fail_next(), delay_next(), reset_injections();\n"
    "- a runtime class that can't be activated, or whose factory is not agile:\n"
    "  fail_activation(), activation_yields(), activations(), set_factory_agile();\n"
    "- the calling thread in another apartment (a UI thread's STA): set_apartment(),\n"
    "  clear_apartment();\n"
    "- asynchronous work that is still running when the code looks at it: hold(), release(),\n"
    "  wait_idle();\n"
    "- exhausted task memory: fail_task_alloc();\n"
    "- what the code left behind: live_objects(), live_strings(), handler_results();\n"
    "- why a prepare was refused, in words: last_refusal();\n"
    "- a platform object backed by a Python object: python_backed();\n"
    "- every control undone at once: reset().\n"
    "\n"
    "Every control is process-wide (set_apartment and clear_apartment: per thread) and holds\n"
    "until it is used up or undone; the pytest plugin zorbic.testing (pytest -p zorbic.testing) "
    "undoes\n"
    "them after every test and fails a test that leaves platform objects alive.\n"
    "Type names are the runtime class or generic interface a call lands on\n"
    "(\"Windows.Media.Transcoding.MediaTranscoder\", \"Windows.Foundation.IAsyncInfo\"), members\n"
    "their ABI names (\"put_TrimStartTime\", \"PrepareFileTranscodeAsync\", \"Cancel\"); a name\n"
    "the stand-in doesn't have is refused with a ValueError that names the close ones.",
    0,  // no state: the init runs for every import, so that each interpreter is checked
    control_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zorbic::control

// The import system looks this symbol up by name, PyInit_ followed by the last part of the dotted
// module name, so "zorbic.standin" needs PyInit_standin. It therefore stands outside the
// namespaces, and the macro gives it C linkage and exports it. Renaming the module means changing
// both places.
PyMODINIT_FUNC PyInit_standin() {
    // Tested before anything is created, so a refusal has nothing to undo.
    if (!py::in_main_interpreter(zorbic::control::control_module.m_name)) {
        // Null tells the import that it failed, and the interpreter expects an exception to be set
        // by then; this return sets none itself and relies on the check for it.
        return nullptr;
    }
    // Builds a new module object with one function per table entry and the docstring above, and
    // passes the new reference to the import. On failure the result is null with the error already
    // set, which is just what an init must return, so it needs no test here.
    return PyModule_Create(&zorbic::control::control_module);
}
