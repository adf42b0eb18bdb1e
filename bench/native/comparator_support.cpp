// The comparators' shared access to the stand-in MediaTranscoder. The factories live in
// process-wide atomics, installed by compare-and-swap and never released (the system keeps
// agile factories alive until the process ends); the Python types live in statics written once
// with the interpreter lock held.
#include "bench/native/comparator_support.h"

#include <array>
#include <atomic>
#include <limits>
#include <vector>

#include "platform/abi/foundation.h"

namespace bench {

namespace {

using zorbic::abi::IApiInformationStatics;
using zorbic::abi::iid_v;

constexpr WCHAR transcoder_class[] = u"Windows.Media.Transcoding.MediaTranscoder";
constexpr WCHAR api_information_class[] = u"Windows.Foundation.Metadata.ApiInformation";

// Counts code units before the terminator, the length that string references expect.
UINT32 length_of(const WCHAR* text) noexcept {
    UINT32 n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// The class's factory for `iid`, fetched once and kept. Any thread: the first fetch to finish
// is installed, a concurrent loser releases its own.
template <typename I, std::size_t N>
HRESULT cached_factory(std::atomic<I*>& slot, const WCHAR (&class_name)[N], I** out) noexcept {
    // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
    // the factory behind it. The pointer is lent: the slot owns the reference, and callers must
    // not release it.
    if (I* cached = slot.load(std::memory_order_acquire); cached != nullptr) [[likely]] {
        *out = cached;
        return S_OK;
    }
    HSTRING_HEADER header;
    HSTRING name = nullptr;
    HRESULT hr = WindowsCreateStringReference(class_name, length_of(class_name), &header, &name);
    if (FAILED(hr)) {
        return hr;
    }
    I* fresh = nullptr;
    hr = RoGetActivationFactory(name, iid_v<I>, reinterpret_cast<void**>(&fresh));
    if (hr == CO_E_NOTINITIALIZED) {
        // A thread of no apartment: join the process's multithreaded one, as the module does.
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        // The cookie is dropped on purpose of lifetime: without a matching decrement, the
        // multithreaded apartment stays up for the rest of the process, as the cached factories
        // do. The fetch is retried once.
        if (SUCCEEDED(CoIncrementMTAUsage(&cookie))) {
            hr = RoGetActivationFactory(name, iid_v<I>, reinterpret_cast<void**>(&fresh));
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    I* expected = nullptr;
    // On failure `expected` receives the pointer already installed. If threads A and B both fetch
    // and A installs first, B releases its own and returns A's, so both callers get the same
    // factory.
    if (!slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
        fresh->Release();
        fresh = expected;
    }
    *out = fresh;
    return S_OK;
}

// Null means not fetched yet. Each slot goes from null to a factory once and never changes again,
// which is what lets cached_factory return its pointer without adding a reference.
std::atomic<IActivationFactory*> transcoder_factory{nullptr};
std::atomic<IApiInformationStatics*> api_information{nullptr};

// Builds the class and member names, then passes them with the statics to `ask`. A failure before
// that point returns without calling `ask`, so its outputs stay as the caller left them.
template <typename Ask>
HRESULT ask_api_information(const WCHAR* member, Ask&& ask) noexcept {
    IApiInformationStatics* statics = nullptr;
    HRESULT hr = cached_factory(api_information, api_information_class, &statics);
    if (FAILED(hr)) {
        return hr;
    }
    // String references live in these headers and borrow the characters, so both headers must
    // outlast the call to `ask`. Such strings need no WindowsDeleteString.
    HSTRING_HEADER type_header;
    HSTRING_HEADER member_header;
    HSTRING type = nullptr;
    HSTRING name = nullptr;
    hr = WindowsCreateStringReference(transcoder_class, length_of(transcoder_class), &type_header,
                                      &type);
    if (SUCCEEDED(hr)) {
        hr = WindowsCreateStringReference(member, length_of(member), &member_header, &name);
    }
    return SUCCEEDED(hr) ? ask(*statics, type, name) : hr;
}

// The Python types of the object-argument rule, looked up once. Lock held.
PyTypeObject* property_set_interface_type = nullptr;
// Borrowed from the interface type's tp_base; the type itself, kept forever, keeps its base alive.
PyTypeObject* projected_base_type = nullptr;

// property_set_interface_type doubles as the loaded mark and is set after every check has passed,
// so a failed import or lookup leaves a Python exception set and the next call tries again.
bool load_property_set_types() noexcept {
    if (property_set_interface_type != nullptr) [[likely]] {
        return true;
    }
    PyObject* module = PyImport_ImportModule("zorbic.windows.foundation.collections");
    if (module == nullptr) {
        return false;
    }
    PyObject* type = PyObject_GetAttrString(module, "_IPropertySet");
    Py_DECREF(module);
    if (type == nullptr) {
        return false;
    }
    if (!PyType_Check(type)) {
        Py_DECREF(type);
        PyErr_SetString(PyExc_TypeError, "_IPropertySet is not a type");
        return false;
    }
    // Kept for the life of the process, as the runtime's type cache keeps it.
    property_set_interface_type = reinterpret_cast<PyTypeObject*>(type);
    projected_base_type = property_set_interface_type->tp_base;
    return true;
}

}  // namespace

// Raises OSError with the HRESULT both in hex in the message and as the fourth argument, the
// winerror slot on Windows. For example, E_FAIL gives "platform call failed (0x80004005)". If
// building the message or the exception fails, the Python error from that failure stays set
// instead.
void set_platform_error(HRESULT hr) noexcept {
    PyObject* message =
        PyUnicode_FromFormat("platform call failed (0x%08X)", static_cast<unsigned>(hr));
    if (message == nullptr) {
        return;
    }
    PyObject* error =
        PyObject_CallFunction(PyExc_OSError, "iOOi", 0, message, Py_None, static_cast<int>(hr));
    Py_DECREF(message);
    if (error != nullptr) {
        // The constructor may return a subclass of OSError chosen from the error code, so the type
        // comes from the instance rather than being assumed.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
        Py_DECREF(error);
    }
}

// On success the caller owns the reference that QueryInterface added; on an early failure `out`
// stays null.
HRESULT activate_transcoder(IMediaTranscoder** out) noexcept {
    *out = nullptr;
    IActivationFactory* factory = nullptr;
    HRESULT hr = cached_factory(transcoder_factory, transcoder_class, &factory);
    if (FAILED(hr)) {
        return hr;
    }
    owned_ref<IInspectable> instance;
    hr = factory->ActivateInstance(instance.put());
    if (FAILED(hr)) {
        return hr;
    }
    // Activation can report success yet give no object; this turns that case into an error before
    // the pointer is used.
    if (instance.get() == nullptr) {
        return E_POINTER;
    }
    return instance.get()->QueryInterface(iid_v<IMediaTranscoder>, reinterpret_cast<void**>(out));
}

// `present` is written once the query has been made, so a caller should initialise it: a failure
// to get the factory or build the names leaves it untouched.
HRESULT method_present(const WCHAR* member, UINT32 arity, bool* present) noexcept {
    return ask_api_information(
        member, [&](IApiInformationStatics& statics, HSTRING type, HSTRING name) {
            boolean answer = 0;
            const HRESULT hr = statics.IsMethodPresentWithArity(type, name, arity, &answer);
            *present = answer != 0;
            return hr;
        });
}

HRESULT property_present(const WCHAR* member, bool* present) noexcept {
    return ask_api_information(
        member, [&](IApiInformationStatics& statics, HSTRING type, HSTRING name) {
            boolean answer = 0;
            const HRESULT hr = statics.IsPropertyPresent(type, name, &answer);
            *present = answer != 0;
            return hr;
        });
}

void set_method_absent(UINT32 arity) noexcept {
    PyErr_Format(PyExc_AttributeError,
                 "method overload with %u arg(s) is not available in this version of Windows",
                 static_cast<unsigned>(arity));
}

void set_property_absent() noexcept {
    PyErr_SetString(PyExc_AttributeError, "property is not available in this version of Windows");
}

// False always comes with a Python exception: OSError when the query failed, AttributeError when
// the overload is absent. A failed query leaves the flag unchanged, so a passing error isn't
// recorded as an answer.
bool first_method_probe(probe_flag& flag, const WCHAR* member, UINT32 arity) noexcept {
    bool present = false;
    if (const HRESULT hr = method_present(member, arity, &present); FAILED(hr)) {
        set_platform_error(hr);
        return false;
    }
    flag.present = present;
    flag.probed = true;
    if (!present) {
        set_method_absent(arity);
    }
    return present;
}

bool first_property_probe(probe_flag& flag, const WCHAR* member) noexcept {
    bool present = false;
    if (const HRESULT hr = property_present(member, &present); FAILED(hr)) {
        set_platform_error(hr);
        return false;
    }
    // Both answers are recorded, absent as well as present; just a failed query is not.
    flag.present = present;
    flag.probed = true;
    if (!present) {
        set_property_absent();
    }
    return present;
}

owned_hstring::~owned_hstring() {
    if (value_ != nullptr) {
        WindowsDeleteString(value_);
    }
}

bool hstring_from_str(PyObject* text, owned_hstring& out) noexcept {
    if (!PyUnicode_Check(text)) {
        PyErr_SetString(PyExc_TypeError, "expected a str");
        return false;
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (length == 0) {
        return true;  // the empty string is the null HSTRING
    }
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    // Counts UTF-16 units, since a character above U+FFFF takes two. A two-character str of "a"
    // and U+1F600 gives 3 units. Narrower string kinds can't hold such characters, so they skip
    // the scan.
    Py_ssize_t units = length;
    if (kind == PyUnicode_4BYTE_KIND) {
        for (Py_ssize_t i = 0; i < length; ++i) {
            units += PyUnicode_READ(kind, data, i) > 0xFFFF ? 1 : 0;
        }
    }
    // Checked before the cast to UINT32 below, which would otherwise cut the length short
    // silently.
    if (units > static_cast<Py_ssize_t>(std::numeric_limits<UINT32>::max())) {
        PyErr_NoMemory();
        return false;
    }
    try {
        // Up to 256 units are built on the stack; a longer string uses the vector, whose
        // allocation failure reaches the catch below and becomes MemoryError.
        std::array<WCHAR, 256> small{};
        std::vector<WCHAR> large;
        WCHAR* buffer = small.data();
        if (units > static_cast<Py_ssize_t>(small.size())) {
            large.resize(static_cast<std::size_t>(units));
            buffer = large.data();
        }
        Py_ssize_t n = 0;
        for (Py_ssize_t i = 0; i < length; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c > 0xFFFF) {
                // Splits the character into a surrogate pair. For U+1F600, subtracting 0x10000
                // leaves 0xF600; its upper bits give 0x3D and its low ten bits 0x200, so the units
                // are 0xD83D and 0xDE00.
                buffer[n++] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
                buffer[n++] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                buffer[n++] = static_cast<WCHAR>(c);
            }
        }
        if (const HRESULT hr = WindowsCreateString(buffer, static_cast<UINT32>(units), out.put());
            FAILED(hr)) {
            set_platform_error(hr);
            return false;
        }
        return true;
    } catch (...) {
        PyErr_NoMemory();
        return false;
    }
}

// Returns true with `out` left as it was for None, and also for a projected object that holds no
// platform reference. False means a Python exception is set.
bool property_set_from(PyObject* obj, owned_ref<IPropertySet>& out) noexcept {
    if (obj == Py_None) {
        return true;
    }
    if (!load_property_set_types()) {
        return false;
    }
    // Both layouts are the projected object's: the object head, then the platform reference.
    struct projected {
        PyObject_HEAD
        IInspectable* obj;
    };
    IInspectable* inner = reinterpret_cast<projected*>(obj)->obj;
    // An object of exactly this type already holds an IPropertySet reference, so one AddRef
    // replaces the QueryInterface that other projected types need below.
    if (Py_TYPE(obj) == property_set_interface_type) {
        if (inner != nullptr) {
            inner->AddRef();
        }
        *out.put() = static_cast<IPropertySet*>(inner);
        return true;
    }
    if (!PyObject_TypeCheck(obj, projected_base_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a property set");
        return false;
    }
    if (inner == nullptr) {
        return true;
    }
    if (const HRESULT hr = inner->QueryInterface(iid_v<IPropertySet>, out.put_void()); FAILED(hr)) {
        set_platform_error(hr);
        return false;
    }
    return true;
}

HRESULT transcoder_from(IUnknown* object, IMediaTranscoder** out) noexcept {
    *out = nullptr;
    owned_ref<IInspectable> inspectable;
    HRESULT hr = object->QueryInterface(iid_v<IInspectable>, inspectable.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    owned_ref<IMediaTranscoder> target;
    hr = inspectable.get()->QueryInterface(iid_v<IMediaTranscoder>, target.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    // The result of this query is ignored because `source` alone tells the answer: null means the
    // object doesn't offer the interface, the case that goes on.
    owned_ref<zorbic::abi::IPythonObjectSource> source;
    (void)target.get()->QueryInterface(iid_v<zorbic::abi::IPythonObjectSource>, source.put_void());
    if (source.get() != nullptr) {
        return E_NOTIMPL;  // a Python-backed transcoder: not a case these comparators serve
    }
    *out = target.detach();
    return S_OK;
}

}  // namespace bench
