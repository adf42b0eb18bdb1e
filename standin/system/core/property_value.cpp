// Windows.Foundation.PropertyValue: the statics that box scalar values (IPropertyValueStatics on
// the class's agile factory), and the boxes they make.
//
// A box is an immutable, agile object holding one scalar: it answers IPropertyValue and the
// IReference<T> of its type, and its runtime class name is that IReference's
// ("Windows.Foundation.IReference`1<Int32>"). The getter of its own type gives the value (a new
// string for GetString); every other getter fails with TYPE_E_TYPEMISMATCH, as Windows's does,
// without converting between numeric types (GetDouble of an Int32 box fails: a reader that
// takes any number asks get_Type first, as property_set.h's helpers do). The array getters fail
// the same way, since no box here holds an array.
//
// CreateEmpty gives a null reference (the empty value is represented by null) and
// CreateInspectable gives the object it was handed (a reference of its own), as on Windows.
//
// Concurrency: a box never changes after construction; any thread.
#include <string>

#include "platform/abi/property_value.h"
#include "standin/system/core/activation.h"
#include "standin/system/core/object.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

using abi::PropertyType;

// Every IPropertyValue method of a box passes this name to STANDIN_ENTER along with its own member
// name; get_Value, which belongs to the other interface, passes the IReference name instead.
constexpr const char* value_interface = "Windows.Foundation.IPropertyValue";
// The literal is above 0x7FFFFFFF, so C++ gives it an unsigned type, while an HRESULT is signed;
// with the top bit set it is negative and FAILED() is true for it.
constexpr HRESULT TYPE_E_TYPEMISMATCH = hresult_of(0x80028CA0);

// What a box of each type stores, and its runtime class name.
template <PropertyType Type>
struct box_traits;

// stored is what the box keeps, and argument is the type its IReference is instantiated on; the
// two differ where the kept form isn't the projected one, as with String. The name must be a
// string literal, because it is joined to its neighbours by literal concatenation: "Int32" gives
// "Windows.Foundation.IReference`1<Int32>".
#define STANDIN_BOX_TYPE(kind, stored_type, reference_argument, name)                          \
    template <>                                                                                \
    struct box_traits<PropertyType::kind> {                                                    \
        using stored = stored_type;                                                            \
        using argument = reference_argument;                                                   \
        static constexpr const char* class_name = "Windows.Foundation.IReference`1<" name ">"; \
    }

// The primary template is only declared, so a PropertyType without a line here can't be boxed: box
// and make_box fail to compile for it. A new scalar type needs its line here as well as its getter
// and its Create method.
STANDIN_BOX_TYPE(UInt8, BYTE, std::uint8_t, "UInt8");
STANDIN_BOX_TYPE(Int16, std::int16_t, std::int16_t, "Int16");
STANDIN_BOX_TYPE(UInt16, UINT16, std::uint16_t, "UInt16");
STANDIN_BOX_TYPE(Int32, INT32, std::int32_t, "Int32");
STANDIN_BOX_TYPE(UInt32, UINT32, std::uint32_t, "UInt32");
STANDIN_BOX_TYPE(Int64, INT64, std::int64_t, "Int64");
STANDIN_BOX_TYPE(UInt64, UINT64, std::uint64_t, "UInt64");
STANDIN_BOX_TYPE(Single, float, float, "Single");
STANDIN_BOX_TYPE(Double, double, double, "Double");
STANDIN_BOX_TYPE(Char16, WCHAR, WCHAR, "Char16");
// The argument is bool, a type distinct from the uint8_t used for UInt8, so the two boxes answer
// different IReference instantiations.
STANDIN_BOX_TYPE(Boolean, boolean, bool, "Boolean");
// The box keeps its own copy of the characters, so it doesn't depend on the lifetime of the
// HSTRING it was made from.
STANDIN_BOX_TYPE(String, std::u16string, HSTRING, "String");
STANDIN_BOX_TYPE(Guid, GUID, GUID, "Guid");
// From here on the name is namespace-qualified, since these are structs of Windows.Foundation and
// not fundamental types: the class name becomes
// "Windows.Foundation.IReference`1<Windows.Foundation.DateTime>".
STANDIN_BOX_TYPE(DateTime, abi::DateTime, abi::DateTime, "Windows.Foundation.DateTime");
STANDIN_BOX_TYPE(TimeSpan, abi::TimeSpan, abi::TimeSpan, "Windows.Foundation.TimeSpan");
STANDIN_BOX_TYPE(Point, abi::Point, abi::Point, "Windows.Foundation.Point");
STANDIN_BOX_TYPE(Size, abi::Size, abi::Size, "Windows.Foundation.Size");
STANDIN_BOX_TYPE(Rect, abi::Rect, abi::Rect, "Windows.Foundation.Rect");

#undef STANDIN_BOX_TYPE

// This relies on the enum's order, in which the integer types, Single and Double run unbroken from
// UInt8 to Double. Char16, Boolean and String come after Double and so don't count as numeric.
constexpr bool is_numeric_scalar(PropertyType type) noexcept {
    return type >= PropertyType::UInt8 && type <= PropertyType::Double;
}

// One class is instantiated per PropertyType, so the type is part of the object's C++ type and
// isn't stored in it. All the getters exist in each instantiation because IPropertyValue demands
// them, but only the one matching Type reaches value_; the rest compile down to the mismatch
// answer.
template <PropertyType Type>
class box final
    : public implements<box<Type>, abi::IPropertyValue,
                        abi::IReference<typename box_traits<Type>::argument>, IAgileObject> {
    using stored = typename box_traits<Type>::stored;
    using argument = typename box_traits<Type>::argument;

  public:
    // The value is taken by value and moved in, so a string is copied once, by whoever builds the
    // argument, and not again here.
    explicit box(stored value) : value_(std::move(value)) {}

    const char* runtime_class_name() const noexcept { return box_traits<Type>::class_name; }
    const char* query_injection_name() const noexcept { return value_interface; }

    // The answer comes from the template parameter, so it always agrees with the one scalar getter
    // that will succeed.
    HRESULT STDMETHODCALLTYPE get_Type(PropertyType* value) override {
        STANDIN_ENTER(value_interface, "get_Type");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = Type;
        return S_OK;
    }
    // An Int32 or Double box gives 1, a Boolean or Char16 box gives 0.
    HRESULT STDMETHODCALLTYPE get_IsNumericScalar(boolean* value) override {
        STANDIN_ENTER(value_interface, "get_IsNumericScalar");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = is_numeric_scalar(Type) ? 1 : 0;
        return S_OK;
    }

    // Each scalar getter only names the type it stands for and leaves the decision to give. On a
    // box made by CreateInt32(7), GetInt32 writes 7 and returns S_OK, while GetInt64 writes 0 and
    // returns TYPE_E_TYPEMISMATCH, although 7 would fit.
    HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* v) override {
        return give<PropertyType::UInt8>("GetUInt8", v);
    }
    HRESULT STDMETHODCALLTYPE GetInt16(std::int16_t* v) override {
        return give<PropertyType::Int16>("GetInt16", v);
    }
    HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* v) override {
        return give<PropertyType::UInt16>("GetUInt16", v);
    }
    HRESULT STDMETHODCALLTYPE GetInt32(INT32* v) override {
        return give<PropertyType::Int32>("GetInt32", v);
    }
    HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* v) override {
        return give<PropertyType::UInt32>("GetUInt32", v);
    }
    HRESULT STDMETHODCALLTYPE GetInt64(INT64* v) override {
        return give<PropertyType::Int64>("GetInt64", v);
    }
    HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* v) override {
        return give<PropertyType::UInt64>("GetUInt64", v);
    }
    HRESULT STDMETHODCALLTYPE GetSingle(float* v) override {
        return give<PropertyType::Single>("GetSingle", v);
    }
    HRESULT STDMETHODCALLTYPE GetDouble(double* v) override {
        return give<PropertyType::Double>("GetDouble", v);
    }
    HRESULT STDMETHODCALLTYPE GetChar16(WCHAR* v) override {
        return give<PropertyType::Char16>("GetChar16", v);
    }
    HRESULT STDMETHODCALLTYPE GetBoolean(boolean* v) override {
        return give<PropertyType::Boolean>("GetBoolean", v);
    }
    // A successful call creates a fresh HSTRING, which the caller owns and must delete; two calls
    // give two strings to release.
    HRESULT STDMETHODCALLTYPE GetString(HSTRING* v) override {
        return give<PropertyType::String>("GetString", v);
    }
    HRESULT STDMETHODCALLTYPE GetGuid(GUID* v) override {
        return give<PropertyType::Guid>("GetGuid", v);
    }
    HRESULT STDMETHODCALLTYPE GetDateTime(abi::DateTime* v) override {
        return give<PropertyType::DateTime>("GetDateTime", v);
    }
    HRESULT STDMETHODCALLTYPE GetTimeSpan(abi::TimeSpan* v) override {
        return give<PropertyType::TimeSpan>("GetTimeSpan", v);
    }
    HRESULT STDMETHODCALLTYPE GetPoint(abi::Point* v) override {
        return give<PropertyType::Point>("GetPoint", v);
    }
    HRESULT STDMETHODCALLTYPE GetSize(abi::Size* v) override {
        return give<PropertyType::Size>("GetSize", v);
    }
    HRESULT STDMETHODCALLTYPE GetRect(abi::Rect* v) override {
        return give<PropertyType::Rect>("GetRect", v);
    }

    // The array getters share no_array and never look at value_, so they answer alike for every
    // box type.
    HRESULT STDMETHODCALLTYPE GetUInt8Array(UINT32* n, BYTE** v) override {
        return no_array("GetUInt8Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetInt16Array(UINT32* n, std::int16_t** v) override {
        return no_array("GetInt16Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetUInt16Array(UINT32* n, UINT16** v) override {
        return no_array("GetUInt16Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetInt32Array(UINT32* n, INT32** v) override {
        return no_array("GetInt32Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetUInt32Array(UINT32* n, UINT32** v) override {
        return no_array("GetUInt32Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetInt64Array(UINT32* n, INT64** v) override {
        return no_array("GetInt64Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetUInt64Array(UINT32* n, UINT64** v) override {
        return no_array("GetUInt64Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* n, float** v) override {
        return no_array("GetSingleArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetDoubleArray(UINT32* n, double** v) override {
        return no_array("GetDoubleArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetChar16Array(UINT32* n, WCHAR** v) override {
        return no_array("GetChar16Array", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetBooleanArray(UINT32* n, boolean** v) override {
        return no_array("GetBooleanArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetStringArray(UINT32* n, HSTRING** v) override {
        return no_array("GetStringArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetInspectableArray(UINT32* n, IInspectable*** v) override {
        return no_array("GetInspectableArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetGuidArray(UINT32* n, GUID** v) override {
        return no_array("GetGuidArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetDateTimeArray(UINT32* n, abi::DateTime** v) override {
        return no_array("GetDateTimeArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetTimeSpanArray(UINT32* n, abi::TimeSpan** v) override {
        return no_array("GetTimeSpanArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetPointArray(UINT32* n, abi::Point** v) override {
        return no_array("GetPointArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetSizeArray(UINT32* n, abi::Size** v) override {
        return no_array("GetSizeArray", n, v);
    }
    HRESULT STDMETHODCALLTYPE GetRectArray(UINT32* n, abi::Rect** v) override {
        return no_array("GetRectArray", n, v);
    }

    // IReference<T>
    HRESULT STDMETHODCALLTYPE get_Value(abi::abi_t<argument>* v) override {
        // No type test is needed here: the interface is instantiated on the box's own type, so the
        // value always fits. It goes through the same copy_out as the matching getter, and a
        // String box therefore hands out a new HSTRING here too.
        STANDIN_ENTER("Windows.Foundation.IReference`1", "get_Value");
        if (v == nullptr) {
            return E_POINTER;
        }
        return copy_out(v);
    }

  private:
    // The getter for type Asked: the value when the box is of that type, else a mismatch.
    template <PropertyType Asked, typename U>
    HRESULT give(const char* member, U* out) {
        STANDIN_ENTER(value_interface, member);
        // The pointer is checked before the type, so a null out gives E_POINTER even from a getter
        // that would otherwise report a mismatch.
        if (out == nullptr) {
            return E_POINTER;
        }
        // This must be if constexpr: a plain if would also compile the copy for the types that
        // don't match, such as assigning a GUID to an INT32 in GetInt32 of a Guid box.
        if constexpr (Asked == Type) {
            return copy_out(out);
        } else {
            *out = U{};
            // The output has been cleared by now, so a caller that ignores the result reads a zero
            // value and not leftover memory.
            return TYPE_E_TYPEMISMATCH;
        }
    }

    // Both pointers must be valid before either is written. The caller then gets length 0 and a
    // null array, so it has nothing to free after the failure.
    template <typename U>
    HRESULT no_array(const char* member, UINT32* length, U** out) {
        STANDIN_ENTER(value_interface, member);
        if (length == nullptr || out == nullptr) {
            return E_POINTER;
        }
        *length = 0;
        *out = nullptr;
        return TYPE_E_TYPEMISMATCH;
    }

    // The caller must have checked out for null, as give and get_Value do. Only the string case
    // can fail, and the result of create_hstring is passed on as it is.
    template <typename U>
    HRESULT copy_out(U* out) {
        // The branch is chosen at compile time because a std::u16string can't be assigned to an
        // HSTRING; the other stored types are plain assignments.
        if constexpr (Type == PropertyType::String) {
            return create_hstring(value_, out);
        } else {
            *out = value_;
            return S_OK;
        }
    }

    // Being const, it is fixed by the constructor, which is what lets the getters read it from any
    // thread without a lock.
    const stored value_;
};

// Type has to be written at each call, since it can't be deduced from box_traits<Type>::stored. No
// AddRef follows the new: the reference the object starts with is the one the caller receives and
// must release.
template <PropertyType Type>
HRESULT make_box(typename box_traits<Type>::stored value, IInspectable** out) noexcept {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // No exception may cross the COM boundary, so a failed allocation becomes E_OUTOFMEMORY with
    // *out already null. The cast goes by way of IPropertyValue because the box inherits
    // IInspectable through more than one interface, and a direct conversion would be ambiguous.
    try {
        *out = static_cast<abi::IPropertyValue*>(new box<Type>(std::move(value)));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// The class's factory: statics only (ActivateInstance gives E_NOTIMPL).
class property_value_statics final
    : public activation_factory<property_value_statics, abi::IPropertyValueStatics> {
  public:
    using activation_factory::activation_factory;

    // Success comes with a null pointer here, so a caller must test the reference as well as the
    // HRESULT before using it.
    HRESULT STDMETHODCALLTYPE CreateEmpty(IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateEmpty");
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return S_OK;
    }
    // The scalar Create methods leave the null check and the clearing of *out to make_box; their
    // own part is to name the type, which fixes the one getter that will work on the result.
    HRESULT STDMETHODCALLTYPE CreateUInt8(BYTE v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateUInt8");
        return make_box<PropertyType::UInt8>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateInt16(std::int16_t v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateInt16");
        return make_box<PropertyType::Int16>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateUInt16(UINT16 v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateUInt16");
        return make_box<PropertyType::UInt16>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateInt32(INT32 v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateInt32");
        return make_box<PropertyType::Int32>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateUInt32(UINT32 v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateUInt32");
        return make_box<PropertyType::UInt32>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateInt64(INT64 v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateInt64");
        return make_box<PropertyType::Int64>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateUInt64(UINT64 v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateUInt64");
        return make_box<PropertyType::UInt64>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateSingle(float v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateSingle");
        return make_box<PropertyType::Single>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateDouble(double v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateDouble");
        return make_box<PropertyType::Double>(v, out);
    }
    // WCHAR and UINT16 are both 16 bits wide, so it is the explicit type argument that keeps them
    // apart: a box of 65 made here answers GetChar16 and refuses GetUInt16.
    HRESULT STDMETHODCALLTYPE CreateChar16(WCHAR v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateChar16");
        return make_box<PropertyType::Char16>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateBoolean(boolean v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateBoolean");
        // A boolean parameter can carry any byte value, so it is normalised: 2 is stored as 1, and
        // readers see only 0 or 1.
        return make_box<PropertyType::Boolean>(v != 0 ? 1 : 0, out);
    }
    HRESULT STDMETHODCALLTYPE CreateString(HSTRING v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateString");
        // The check and the clearing are done here as well as in make_box, because copying the
        // string can fail before make_box is entered, and *out must be null in that case too.
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // The std::u16string is built as an argument, outside the try block within make_box;
        // without this one a failed allocation would escape through the interface method.
        try {
            return make_box<PropertyType::String>(std::u16string(view(v)), out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // No box is made: the result is the same object, so its type and interfaces are whatever v
    // has.
    HRESULT STDMETHODCALLTYPE CreateInspectable(IInspectable* v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateInspectable");
        if (out == nullptr) {
            return E_POINTER;
        }
        // The caller keeps its own reference to v and gets a second one through out, hence the
        // AddRef. A null v is allowed and gives null with S_OK, the same result as CreateEmpty.
        if (v != nullptr) {
            v->AddRef();
        }
        *out = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateGuid(GUID v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateGuid");
        return make_box<PropertyType::Guid>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateDateTime(abi::DateTime v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateDateTime");
        return make_box<PropertyType::DateTime>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateTimeSpan(abi::TimeSpan v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateTimeSpan");
        return make_box<PropertyType::TimeSpan>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreatePoint(abi::Point v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreatePoint");
        return make_box<PropertyType::Point>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateSize(abi::Size v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateSize");
        return make_box<PropertyType::Size>(v, out);
    }
    HRESULT STDMETHODCALLTYPE CreateRect(abi::Rect v, IInspectable** out) override {
        STANDIN_ENTER(name(), "CreateRect");
        return make_box<PropertyType::Rect>(v, out);
    }

  private:
    // The pointer refers to the record's own string, so it is valid only while that record exists
    // and its name is unchanged.
    const char* name() const noexcept { return record().name.c_str(); }
};

}  // namespace

// The new can throw, and nothing here catches it, so the caller has to be ready for an exception.
// The returned pointer carries the factory's initial reference.
IActivationFactory* make_property_value_factory(const class_record& record, bool agile) {
    auto* f = new property_value_statics(record, agile);
    // This is done before the pointer is returned, so no caller can hold an agile factory that
    // hasn't been made process-wide. A factory that isn't agile skips the step.
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
