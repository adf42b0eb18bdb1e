// The module definition and init function of `standin`, the control module through which the
// tests steer the stand-in Windows Runtime. Single-phase, no state of its own: every function
// forwards to the stand-in system's process-wide controls. Lock held in init.
#include <Python.h>

#include "standin/control/functions.h"

namespace zorbic::control {
namespace {

constexpr int keywords = METH_VARARGS | METH_KEYWORDS;

template <typename F>
PyCFunction function(F* f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef control_methods[] = {
    {"set_present", function(&set_present), keywords,
     "set_present(type_name, member, present, arity=None)\n\n"
     "From now on ApiInformation answers `present` (a bool) for `member` of `type_name`\n"
     "(IsMethodPresent and IsPropertyPresent), for every arity of a method, or, with\n"
     "`arity`, for that overload only. reset_present() undoes every such answer."},
    {"reset_present", function(&reset_present), METH_NOARGS,
     "reset_present()\n\nForget every answer set with set_present: the class metadata answers "
     "again."},
    {"api_queries", function(&api_queries), METH_NOARGS,
     "api_queries() -> int\n\nHow many IsMethodPresent/IsPropertyPresent calls were made so "
     "far in this process."},
    {"fail_next", function(&fail_next), keywords,
     "fail_next(type_name, member, hresult, message=None, count=1)\n\n"
     "The next `count` platform calls of `member` (its ABI name, e.g. \"put_TrimStartTime\")\n"
     "on `type_name` (the runtime class or generic interface the call lands on, e.g.\n"
     "\"Windows.Foundation.IAsyncInfo\") fail with `hresult`, a failure code given signed or\n"
     "unsigned (0x80004005). With `message` (a str) the failure originates it as the\n"
     "restricted error description. Success codes are refused (ValueError)."},
    {"delay_next", function(&delay_next), keywords,
     "delay_next(type_name, member, seconds, count=1)\n\n"
     "The next `count` platform calls of `member` on `type_name` take `seconds` before they\n"
     "answer, e.g. to see that the caller gave up the interpreter lock meanwhile."},
    {"reset_injections", function(&reset_injections), METH_NOARGS,
     "reset_injections()\n\nForget every pending failure and delay set with fail_next and "
     "delay_next."},
    {"fail_activation", function(&fail_activation), keywords,
     "fail_activation(class_name, hresult)\n\n"
     "RoGetActivationFactory of the runtime class fails with `hresult` (a failure code, signed\n"
     "or unsigned) from now on; None (or 0) resets."},
    {"activation_yields", function(&activation_yields), keywords,
     "activation_yields(class_name, kind)\n\n"
     "ActivateInstance of the runtime class yields \"null\" (no object) or \"no-interface\"\n"
     "(an object lacking the class's default interface) from now on; None resets. Any other\n"
     "kind raises ValueError."},
    {"activations", function(&activations), keywords,
     "activations(class_name) -> int\n\nHow many times the activation factory of the runtime "
     "class was fetched from the system (RoGetActivationFactory)."},
    {"set_factory_agile", function(&set_factory_agile), keywords,
     "set_factory_agile(class_name, agile)\n\nWhether the activation factory of the runtime "
     "class answers IAgileObject (by default it does)."},
    {"set_apartment", function(&set_apartment), keywords,
     "set_apartment(kind, qualifier=0)\n\n"
     "For the calling thread, CoGetApartmentType reports `kind` (APTTYPE: 0 STA, 1 MTA, 2 NA,\n"
     "3 MAINSTA) and `qualifier` (APTTYPEQUALIFIER, 0 to 7) from now on; with kind None the\n"
     "query fails (CO_E_NOTINITIALIZED). clear_apartment() undoes it."},
    {"clear_apartment", function(&clear_apartment), METH_NOARGS,
     "clear_apartment()\n\nFor the calling thread, CoGetApartmentType reports the thread's real "
     "apartment again."},
    {"hold", function(&hold), METH_NOARGS,
     "hold()\n\nAsynchronous work started from now on does not finish before release() (it can "
     "still be cancelled)."},
    {"release", function(&release), METH_NOARGS,
     "release()\n\nLet asynchronous work held since hold() finish."},
    {"handler_results", function(&handler_results), METH_NOARGS,
     "handler_results() -> list[int]\n\nThe result codes (signed) that handlers returned to the "
     "system since the last call, oldest first; the call drains them."},
    {"wait_idle", function(&wait_idle), keywords,
     "wait_idle(seconds=5.0) -> bool\n\nWait, with the interpreter lock released, until no "
     "asynchronous work is running or queued, at most `seconds`; True when idle."},
    {"fail_task_alloc", function(&fail_task_alloc), keywords,
     "fail_task_alloc(count=1)\n\nThe next `count` CoTaskMemAlloc calls fail."},
    {"live_objects", function(&live_objects), METH_NOARGS,
     "live_objects() -> int\n\nHow many stand-in platform objects are alive."},
    {"live_strings", function(&live_strings), METH_NOARGS,
     "live_strings() -> int\n\nHow many heap platform strings (HSTRINGs) are alive; fast-pass "
     "reference strings allocate nothing and are never counted."},
    {"python_backed", function(&python_backed), keywords,
     "python_backed(projected, backing) -> projected object\n\n"
     "Makes the platform object behind `projected` stand for the Python object `backing`: it\n"
     "answers IPythonObjectSource from now on, handing out `backing`. Returns a new projected\n"
     "object of the same Python type over the same platform object."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef control_module = {
    PyModuleDef_HEAD_INIT,
    "standin",
    "Controls of the stand-in Windows Runtime, for tests: what ApiInformation answers, failing\n"
    "or slow platform calls, activation outcomes, apartments, held asynchronous work, and\n"
    "counts of what the code under test asked for and left alive.",
    -1,
    control_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace zorbic::control

PyMODINIT_FUNC PyInit_standin() { return PyModule_Create(&zorbic::control::control_module); }
