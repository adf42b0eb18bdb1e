// The control surface of the stand-in system, for tests only: simulating another Windows
// version, failing or slow platform calls, apartments, held asynchronous work, and counting
// what callers asked. The Python module `zorbic.standin` and the C++ tests call these; product code
// never does. Every function may be called from any thread; the state is process-wide unless
// a comment says "calling thread".
#pragma once

#include "standin/win32.h"

// What ApiInformation answers from now on for a member of a type (a method or a property).
// `arity` < 0 sets the answer for every arity of a method; otherwise for that overload only.
ZORBIC_SYSTEM_API void standin_set_present(const char* type_name, const char* member, int present,
                                           int arity);
// Forget every answer set with standin_set_present: the class metadata answers again.
ZORBIC_SYSTEM_API void standin_reset_present();
// How many IsMethodPresent* / IsPropertyPresent calls were made so far.
ZORBIC_SYSTEM_API UINT64 standin_api_queries();
// The names of the class metadata that ApiInformation answers from: with a null `type_name`
// the types, else that type's methods and properties, each once. Stores up to `capacity` names
// (static strings) in `names` and returns how many there are.
ZORBIC_SYSTEM_API UINT32 standin_metadata_names(const char* type_name, const char** names,
                                                UINT32 capacity);

// The next `count` calls of `member` on `type_name` fail with `hr`; when `message` is not null
// (`length` UTF-16 units) the failure originates it as the restricted description. `type_name`
// is the runtime class or generic interface the call lands on ("Windows.Foundation.IAsyncInfo",
// "Windows.Foundation.IAsyncOperation`1"), `member` its ABI name ("put_TrimStartTime").
ZORBIC_SYSTEM_API void standin_fail_next(const char* type_name, const char* member, HRESULT hr,
                                         const WCHAR* message, UINT32 length, int count);
// The next `count` calls of `member` on `type_name` take `seconds` before they answer.
ZORBIC_SYSTEM_API void standin_delay_next(const char* type_name, const char* member, double seconds,
                                          int count);
// Forget every pending failure and delay.
ZORBIC_SYSTEM_API void standin_reset_injections();
// The names that failures and delays can be set for: with a null `type_name` the types, else
// that type's members (none for a type without injection points). Stores up to `capacity`
// names (static strings) in `names` and returns how many there are.
ZORBIC_SYSTEM_API UINT32 standin_injection_names(const char* type_name, const char** names,
                                                 UINT32 capacity);

// RoGetActivationFactory of the class fails with `hr` from now on; 0 resets.
ZORBIC_SYSTEM_API void standin_fail_activation(const char* class_name, HRESULT hr);
// ActivateInstance of the class yields "null" (no object) or "no-interface" (an object that
// lacks the class's default interface); null `kind` resets. Returns 0 for an unknown kind.
ZORBIC_SYSTEM_API int standin_activation_yields(const char* class_name, const char* kind);
// How many times RoGetActivationFactory was asked for the class.
ZORBIC_SYSTEM_API UINT64 standin_activations(const char* class_name);
// Whether the class's activation factory answers IAgileObject (the default is yes).
ZORBIC_SYSTEM_API void standin_set_factory_agile(const char* class_name, int agile);

// Calling thread: what CoGetApartmentType reports from now on, until standin_clear_apartment.
ZORBIC_SYSTEM_API void standin_set_apartment(int type, int qualifier);
// Calling thread: CoGetApartmentType fails (CO_E_NOTINITIALIZED) until standin_clear_apartment.
ZORBIC_SYSTEM_API void standin_fail_apartment_query();
// Calling thread: CoGetApartmentType reports the thread's real apartment again.
ZORBIC_SYSTEM_API void standin_clear_apartment();

// Asynchronous work started after standin_hold does not finish before standin_release (it can
// still be cancelled).
ZORBIC_SYSTEM_API void standin_hold();
ZORBIC_SYSTEM_API void standin_release();
// Copies up to `capacity` of the result codes that handlers returned to the system, oldest
// first, removes the copied ones and returns how many were copied.
ZORBIC_SYSTEM_API UINT32 standin_handler_results(HRESULT* results, UINT32 capacity);

// The next `count` CoTaskMemAlloc calls fail.
ZORBIC_SYSTEM_API void standin_fail_task_alloc(int count);
// How many stand-in platform objects are alive.
ZORBIC_SYSTEM_API INT64 standin_live_objects();
// How many heap HSTRINGs are alive (fast-pass reference strings are never counted: they
// allocate nothing).
ZORBIC_SYSTEM_API INT64 standin_live_strings();

// From now on `object` (a stand-in object) also answers IPythonObjectSource, by handing out
// `source` (which the object then keeps a reference to); null `source` detaches.
ZORBIC_SYSTEM_API HRESULT standin_attach_object_source(IUnknown* object, IUnknown* source);

// The library that the next prepare loads the transcode engine from, while no engine has loaded
// yet: an absolute path, or a file name beside the system's libraries; null for the system's own
// (the default). Once an engine has loaded it stays, whatever this says afterwards.
ZORBIC_SYSTEM_API void standin_set_engine_library(const char* path);

// Calling thread: the words of the last prepare started on this thread to finish, when it was
// refused (CanTranscode false), as UTF-8: copies up to `capacity` bytes of them into `text` and
// returns their whole length; -1 when that prepare was not refused (it can transcode, or it
// failed) or none has finished since the thread began or called standin_forget_refusal.
ZORBIC_SYSTEM_API INT32 standin_last_refusal(char* text, UINT32 capacity);
// Calling thread: forget the words of its prepares (other threads keep theirs).
ZORBIC_SYSTEM_API void standin_forget_refusal();

// Wait until no asynchronous work is running or queued on the thread pool, at most `seconds`;
// true when it is idle.
ZORBIC_SYSTEM_API BOOL standin_wait_idle(double seconds);
