// The object model and the activation of the stand-in system: QueryInterface answers exactly
// what an object implements, the live-object count follows every object, an attached object
// source answers IPythonObjectSource, activation counts, refuses and yields as the control
// surface says, factories are agile unless told otherwise, the free-threaded marshaler is
// aggregated, ApiInformation answers from the metadata and the overrides, and task memory and
// events behave as on Windows.
#include <gtest/gtest.h>

#include <set>

#include "platform/abi/transcoding.h"
#include "tests/cpp/system_test_support.h"

namespace zorbic::tests {
namespace {

// One class name in two widths: UTF-16 for the activation functions, narrow for the standin_
// control functions. Both must name the same class, or a test would control one class and activate
// another.
constexpr const char16_t* transcoder_class = u"Windows.Media.Transcoding.MediaTranscoder";
constexpr const char* transcoder_narrow = "Windows.Media.Transcoding.MediaTranscoder";

// Asks the system for a factory afresh on each call, so it counts as an activation and meets the
// refusals set for the class. The result is empty on failure; pass hr to learn the reason.
// ensure_mta comes first because RoGetActivationFactory needs an initialised apartment.
ref<IActivationFactory> factory_of(const char16_t* class_name, HRESULT* hr = nullptr) {
    ensure_mta();
    literal_string name(class_name);
    ref<IActivationFactory> factory;
    const HRESULT result = RoGetActivationFactory(name.get(), abi::iid_v<IActivationFactory>,
                                                  reinterpret_cast<void**>(factory.put()));
    if (hr != nullptr) {
        *hr = result;
    }
    return factory;
}

// Tells whether the object hands out interface I. The pointer is held as IUnknown, from which COM
// interfaces derive, so the reference gained by a successful query is released on return.
template <typename I>
bool answers(IUnknown* object) {
    ref<IUnknown> p;
    return SUCCEEDED(object->QueryInterface(abi::iid_v<I>, reinterpret_cast<void**>(p.put())));
}

TEST(Objects, QueryInterfaceAnswersExactlyTheImplementedInterfaces) {
    ref<abi::IMediaTranscoder> t = activate<abi::IMediaTranscoder>(transcoder_class);
    ASSERT_TRUE(t);
    struct qi_case {
        const char* name;
        GUID iid;
        bool answered;
    };
    const qi_case cases[] = {
        {"IUnknown", abi::iid_v<IUnknown>, true},
        {"IInspectable", abi::iid_v<IInspectable>, true},
        {"IMediaTranscoder", abi::iid_v<abi::IMediaTranscoder>, true},
        {"IMediaTranscoder2", abi::iid_v<abi::IMediaTranscoder2>, true},
        {"IAgileObject", abi::iid_v<IAgileObject>, true},
        {"IPrepareTranscodeResult", abi::iid_v<abi::IPrepareTranscodeResult>, false},
        {"IPropertySet", abi::iid_v<abi::IPropertySet>, false},
        {"IMarshal", abi::iid_v<IMarshal>, false},
        {"IPythonObjectSource", abi::iid_v<abi::IPythonObjectSource>, false},
    };
    // COM requires a query for IUnknown to give the same pointer whichever interface it starts
    // from. This one is the reference value for the comparison in the loop.
    ref<IUnknown> identity;
    ASSERT_EQ(t->QueryInterface(abi::iid_v<IUnknown>, reinterpret_cast<void**>(identity.put())),
              S_OK);
    for (const qi_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null value that is not a real pointer, so the null expected with
        // E_NOINTERFACE must have been written by the call.
        void* p = reinterpret_cast<void*>(1);
        const HRESULT hr = t->QueryInterface(c.iid, &p);
        if (c.answered) {
            ASSERT_EQ(hr, S_OK);
            ASSERT_NE(p, nullptr);
            // p is a raw pointer that owns a reference, so it is released by hand below. The
            // assertions before it end the test before a null pointer could be used.
            auto* u = static_cast<IUnknown*>(p);
            ref<IUnknown> back;
            u->QueryInterface(abi::iid_v<IUnknown>, reinterpret_cast<void**>(back.put()));
            EXPECT_EQ(back.get(), identity.get());  // one identity behind every interface
            u->Release();
        } else {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(p, nullptr);
        }
    }

    ULONG count = 0;
    IID* iids = nullptr;
    // The list leaves out IUnknown, IInspectable and IAgileObject although the object answers
    // them, which makes two entries. The array belongs to the caller, who frees it with
    // CoTaskMemFree.
    ASSERT_EQ(t->GetIids(&count, &iids), S_OK);
    // An assertion, not an expectation, because the next lines index the array.
    ASSERT_EQ(count, 2u);
    EXPECT_TRUE(iids[0] == abi::iid_v<abi::IMediaTranscoder>);
    EXPECT_TRUE(iids[1] == abi::iid_v<abi::IMediaTranscoder2>);
    CoTaskMemFree(iids);
    HSTRING name = nullptr;
    ASSERT_EQ(t->GetRuntimeClassName(&name), S_OK);
    EXPECT_EQ(text_of(name), transcoder_class);
    WindowsDeleteString(name);
}

TEST(Objects, LiveObjectCountFollowsEveryKindOfObject) {
    // Lets work started by earlier tests finish, since an object released by it later would shift
    // the count between the two readings.
    ASSERT_TRUE(standin_wait_idle(10));
    const INT64 before = standin_live_objects();
    {
        ref<abi::IMediaTranscoder> t = activate<abi::IMediaTranscoder>(transcoder_class);
        ref<abi::IPropertySet> set =
            activate<abi::IPropertySet>(u"Windows.Foundation.Collections.PropertySet");
        ref<IUnknown> marshaler;
        ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, marshaler.put()), S_OK);
        ASSERT_TRUE(RoOriginateError(E_FAIL, nullptr));
        ref<IErrorInfo> error;
        // Moves the error object from the thread into a local, so it dies with the scope. Left on
        // the thread, it would keep the final count one too high.
        ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
        ASSERT_TRUE(t && set);
        // The effect takes a reference to the property set but adds no object to the count. Locals
        // are destroyed in reverse order, so set lets go before t does, and the property set then
        // lives on through the effect alone.
        ASSERT_EQ(t->AddVideoEffectWithSettings(nullptr, 1, set.get()), S_OK);
        // The four are the transcoder, the property set, the marshaler and the error object.
        EXPECT_EQ(standin_live_objects(), before + 4);
    }
    // The effect kept the property set alive until the transcoder went.
    EXPECT_EQ(standin_live_objects(), before);
}

// A source with no Python object behind it: GetBackingObject succeeds and gives null. The test
// needs no more than its interface pointer and its reference count.
class python_object_source final
    : public implements<python_object_source, abi::IPythonObjectSource> {
  public:
    HRESULT STDMETHODCALLTYPE GetBackingObject(_object** object) override {
        *object = nullptr;
        return S_OK;
    }
    // Reads the count without changing it: with one owner, AddRef makes 2 and Release returns 1.
    // The value is reliable here because a single thread uses the object.
    ULONG references() {
        AddRef();
        return Release();
    }
};

TEST(Objects, AttachedSourceAnswersIPythonObjectSourceAndIsReleasedWithTheObject) {
    // steal takes over the reference the new object starts with, so source alone accounts for a
    // count of 1.
    auto source = ref<python_object_source>(new python_object_source, standin::steal);
    // Borrowed pointer without a reference of its own; source keeps the object alive throughout
    // the test.
    auto* source_unknown = static_cast<abi::IPythonObjectSource*>(source.get());
    {
        ref<abi::IMediaTranscoder> t = activate<abi::IMediaTranscoder>(transcoder_class);
        ASSERT_EQ(standin_attach_object_source(t.get(), source_unknown), S_OK);
        // One reference is held by source and one by the transcoder.
        EXPECT_EQ(source->references(), 2u);
        ref<abi::IPythonObjectSource> answered;
        ASSERT_EQ(t->QueryInterface(abi::iid_v<abi::IPythonObjectSource>,
                                    reinterpret_cast<void**>(answered.put())),
                  S_OK);
        // The transcoder hands out the attached pointer itself, not a wrapper around it.
        EXPECT_EQ(answered.get(), source_unknown);
        // Drops the reference gained by the query. Otherwise the count after detaching would be 2
        // and not 1.
        answered.reset();

        ASSERT_EQ(standin_attach_object_source(t.get(), nullptr), S_OK);
        EXPECT_EQ(source->references(), 1u);
        EXPECT_FALSE(answers<abi::IPythonObjectSource>(t.get()));
        // Attached again, so that the end of the scope tests the other way to let go: the
        // transcoder's destruction instead of an explicit detach.
        ASSERT_EQ(standin_attach_object_source(t.get(), source_unknown), S_OK);
    }
    EXPECT_EQ(source->references(), 1u);  // released when the transcoder died

    // Only stand-in objects take a source.
    struct foreign final : IUnknown {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** p) override {
            *p = nullptr;
            return E_NOINTERFACE;
        }
        // The object lives on the stack and is not freed through its count, so a constant will do.
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    } other;
    EXPECT_EQ(standin_attach_object_source(&other, source_unknown), E_INVALIDARG);
}

TEST(Activation, CountsRefusesAndYieldsAsTheControlSurfaceSays) {
    // The counter keeps running from test to test, so the checks compare with this starting value.
    const UINT64 before = standin_activations(transcoder_narrow);
    HRESULT hr = S_OK;

    EXPECT_FALSE(factory_of(u"Windows.Media.Transcoding.NoSuchClass", &hr));
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    ref<IRestrictedErrorInfo> info;
    ASSERT_EQ(GetRestrictedErrorInfo(info.put()), S_OK);  // the failure was originated
    BSTR d = nullptr, r = nullptr, c = nullptr;
    HRESULT code = S_OK;
    info->GetErrorDetails(&d, &code, &r, &c);
    EXPECT_EQ(code, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(take_bstr(d), u"Class not registered");
    take_bstr(r);
    take_bstr(c);

    // Makes requests for this class fail with the given code; passing 0 lifts the refusal again.
    standin_fail_activation(transcoder_narrow, E_ACCESSDENIED);
    EXPECT_FALSE(factory_of(transcoder_class, &hr));
    EXPECT_EQ(hr, E_ACCESSDENIED);
    standin_fail_activation(transcoder_narrow, 0);
    ref<IActivationFactory> factory = factory_of(transcoder_class, &hr);
    ASSERT_TRUE(factory);
    // The refused request counts as well as the granted one. The request for NoSuchClass was made
    // under another name and does not.
    EXPECT_EQ(standin_activations(transcoder_narrow), before + 2);

    struct yield_case {
        const char* kind;
        bool instance;
        bool has_default_interface;
    };
    // ActivateInstance returns S_OK in all three cases, and the outcome shows in the instance
    // alone: null, an object without IMediaTranscoder, or a normal one. The null kind restores
    // normal behaviour and must stay last, so that later tests get a working class.
    const yield_case cases[] = {
        {"null", false, false},
        {"no-interface", true, false},
        {nullptr, true, true},
    };
    for (const yield_case& y : cases) {
        // The reset case has a null kind, which can't be printed as a string.
        SCOPED_TRACE(y.kind == nullptr ? "reset" : y.kind);
        ASSERT_EQ(standin_activation_yields(transcoder_narrow, y.kind), 1);
        ref<IInspectable> instance;
        // The factory was obtained before the loop, so the setting also has to act on a factory
        // already handed out.
        ASSERT_EQ(factory->ActivateInstance(instance.put()), S_OK);
        ASSERT_EQ(static_cast<bool>(instance), y.instance);
        if (instance) {
            EXPECT_EQ(answers<abi::IMediaTranscoder>(instance.get()), y.has_default_interface);
        }
    }
    // An unknown kind is refused with 0, where the accepted ones gave 1.
    EXPECT_EQ(standin_activation_yields(transcoder_narrow, "something else"), 0);
}

TEST(Activation, FactoriesAreAgileAndSharedUnlessToldOtherwise) {
    ref<IActivationFactory> first = factory_of(transcoder_class);
    ref<IActivationFactory> second = factory_of(transcoder_class);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(answers<IAgileObject>(first.get()));

    // While this is set, each request makes a factory of its own, not the shared one. a and b are
    // both alive when compared, so their differing addresses do mean two objects.
    standin_set_factory_agile(transcoder_narrow, 0);
    ref<IActivationFactory> a = factory_of(transcoder_class);
    ref<IActivationFactory> b = factory_of(transcoder_class);
    // Restored before the assertion below, which would otherwise end the test with the class still
    // not agile.
    standin_set_factory_agile(transcoder_narrow, 1);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), first.get());
    EXPECT_FALSE(answers<IAgileObject>(a.get()));
    ref<IInspectable> instance;
    EXPECT_EQ(a->ActivateInstance(instance.put()), S_OK);  // a working factory all the same
    EXPECT_TRUE(answers<abi::IMediaTranscoder>(instance.get()));
    // first still holds the shared factory, so its address can't have been reused: the same
    // pointer means the same object is served again.
    EXPECT_EQ(factory_of(transcoder_class).get(), first.get());
}

// An outer object that counts the references taken through the marshaler it aggregates.
class outer_object final : public IUnknown {
  public:
    // Refuses every interface, which lets the test tell who answered: E_NOINTERFACE for IUnknown
    // shows that the query was passed on to this object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** p) override {
        *p = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Starts at 1 for the test's own hold. The object is on the stack and doesn't delete itself at
    // zero.
    ULONG refs = 1;
};

TEST(Marshaler, IsAggregatedByTheOuterObject) {
    const INT64 before = standin_live_objects();
    outer_object outer;
    // The marshaler's own IUnknown, the one interface whose count is not passed on to the outer
    // object. It is what keeps the marshaler alive.
    ref<IUnknown> inner;
    ASSERT_EQ(CoCreateFreeThreadedMarshaler(&outer, inner.put()), S_OK);
    EXPECT_EQ(standin_live_objects(), before + 1);

    ref<IMarshal> marshal;
    ASSERT_EQ(inner->QueryInterface(abi::iid_v<IMarshal>, reinterpret_cast<void**>(marshal.put())),
              S_OK);
    // 1 from the start plus 1 for marshal, so creating the marshaler took no reference to its
    // outer object.
    EXPECT_EQ(outer.refs, 2u);  // the IMarshal reference is the outer object's
    ref<IUnknown> via_marshal;
    EXPECT_EQ(
        marshal->QueryInterface(abi::iid_v<IUnknown>, reinterpret_cast<void**>(via_marshal.put())),
        E_NOINTERFACE);  // delegated to the outer object
    CLSID clsid{};
    EXPECT_EQ(marshal->GetUnmarshalClass(abi::iid_v<IUnknown>, nullptr, 0, nullptr, 0, &clsid),
              S_OK);
    EXPECT_TRUE(clsid == abi::make_guid("0000033A-0000-0000-C000-000000000046"));
    DWORD size = 0;
    EXPECT_EQ(marshal->GetMarshalSizeMax(abi::iid_v<IUnknown>, nullptr, 0, nullptr, 0, &size),
              S_OK);
    EXPECT_GT(size, 0u);
    // Must go before inner. Its reference is counted on outer and does not keep the marshaler
    // alive, so after inner.reset() this pointer would dangle.
    marshal.reset();
    EXPECT_EQ(outer.refs, 1u);
    inner.reset();
    EXPECT_EQ(standin_live_objects(), before);
}

TEST(ApiInformation, AnswersFromTheMetadataAndTheOverrides) {
    HRESULT hr = S_OK;
    ensure_mta();
    literal_string name(u"Windows.Foundation.Metadata.ApiInformation");
    ref<abi::IApiInformationStatics> statics;
    ASSERT_EQ(RoGetActivationFactory(name.get(), abi::iid_v<abi::IApiInformationStatics>,
                                     reinterpret_cast<void**>(statics.put())),
              S_OK);
    literal_string type(transcoder_class);
    literal_string add_audio(u"AddAudioEffect");
    literal_string trim(u"TrimStartTime");
    // A negative arity asks for the method by name alone, other values ask for one overload. v
    // starts at 2, neither false nor true, so an answer that was not written can't pass for
    // present.
    const auto method = [&](int arity) {
        boolean v = 2;
        hr = arity < 0 ? statics->IsMethodPresent(type.get(), add_audio.get(), &v)
                       : statics->IsMethodPresentWithArity(type.get(), add_audio.get(),
                                                           static_cast<UINT32>(arity), &v);
        EXPECT_EQ(hr, S_OK);
        return v == 1;
    };
    const auto property = [&] {
        boolean v = 2;
        EXPECT_EQ(statics->IsPropertyPresent(type.get(), trim.get(), &v), S_OK);
        return v == 1;
    };
    // Drops overrides left by other tests, so that the first block sees the metadata alone.
    standin_reset_present();
    const UINT64 queries = standin_api_queries();

    // The metadata: AddAudioEffect has arities 1 and 3.
    EXPECT_TRUE(method(-1));
    EXPECT_TRUE(method(1));
    EXPECT_FALSE(method(2));
    EXPECT_TRUE(method(3));
    EXPECT_TRUE(property());

    // One overload gone; the method without arity is still present through the other.
    standin_set_present(transcoder_narrow, "AddAudioEffect", 0, 3);
    // The override removes the overload with 3 parameters. The one with 1 is untouched, and that
    // is enough for the query by name.
    EXPECT_TRUE(method(1));
    EXPECT_FALSE(method(3));
    EXPECT_TRUE(method(-1));
    // Every arity gone, then one overload back.
    standin_set_present(transcoder_narrow, "AddAudioEffect", 0, -1);
    // As in the queries, -1 in an override means no particular arity: it takes away the overloads
    // together, and the query by name fails with them.
    EXPECT_FALSE(method(1));
    EXPECT_FALSE(method(-1));
    // An override can also add: the metadata has no overload with 2 parameters, yet it is now
    // present. The one with 1 stays hidden, and the name counts as present again.
    standin_set_present(transcoder_narrow, "AddAudioEffect", 1, 2);
    EXPECT_TRUE(method(2));
    EXPECT_FALSE(method(1));
    EXPECT_TRUE(method(-1));
    standin_set_present(transcoder_narrow, "TrimStartTime", 0, -1);
    EXPECT_FALSE(property());

    // Both lambdas make one query per call: 5 against the metadata, 3 after the first override, 2
    // after the second, 3 after the third and 1 for the property make 14. Adding a check above
    // changes this number.
    EXPECT_EQ(standin_api_queries(), queries + 14);
    // Brings the metadata's answers back, for the two checks below and for later tests.
    standin_reset_present();
    EXPECT_TRUE(method(3));
    EXPECT_TRUE(property());
}

TEST(TaskMemory, FailsTheNextAllocations) {
    // The count goes down by one per allocation: two fail, the third succeeds, and nothing is left
    // armed for other tests.
    standin_fail_task_alloc(2);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    void* p = CoTaskMemAlloc(16);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
}

TEST(Events, ManualResetReleasesEveryWaitAndAutoResetOne) {
    // The second argument selects manual reset, the third the initial state: this event starts
    // unsignalled and stays signalled once set, the next one starts signalled and resets itself.
    HANDLE manual = CreateEventW(nullptr, 1, 0, nullptr);
    HANDLE automatic = CreateEventW(nullptr, 0, 1, nullptr);
    ASSERT_TRUE(manual && automatic);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // A second wait on the same signal. If the first had reset the event, this one would hang and
    // not merely fail.
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 1), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // initially signalled
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // and reset by that wait

    // The event was reset above, so just this thread can end the wait below. It works in either
    // order: a SetEvent that comes before the wait leaves the event signalled.
    std::thread setter([manual] { SetEvent(manual); });
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    // Joined before the handle is closed, so the thread can't be using it then.
    setter.join();

    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    // A closed handle is recognised as invalid: closing it again fails with ERROR_INVALID_HANDLE,
    // and waiting on it gives WAIT_FAILED at once, not a timeout.
    EXPECT_FALSE(CloseHandle(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

}  // namespace
}  // namespace zorbic::tests
