// ABI of Windows.Foundation's boxed values: PropertyType, IPropertyValue (every member, in
// slot order), IReference<T> (the typed view that a scalar box also answers), and
// IPropertyValueStatics, the statics of the class Windows.Foundation.PropertyValue that make
// boxes (the scalar creators, through CreateRect; the array creators that follow in the
// platform's slot order are not declared, and nothing here calls them).
#pragma once

#include "platform/abi/base.h"
#include "platform/abi/foundation.h"
#include "platform/abi/pinterface.h"

namespace zorbic::abi {

// Lays out the binary contract by which a plain value travels as an object. A caller hands a value
// to a creator of IPropertyValueStatics, gets an IInspectable back, and queries it for
// IPropertyValue, which reports a PropertyType tag and offers typed getters, or for IReference<T>,
// which has one getter. The interfaces hold no code, so a call reaches the right function only if
// slot order, parameter types and IIDs match the platform's. The type_traits specialisations
// supply the signature text from which the IID of an IReference<T> is computed at compile time.
enum class PropertyType : std::int32_t {
    Empty = 0,
    UInt8 = 1,
    Int16 = 2,
    UInt16 = 3,
    Int32 = 4,
    UInt32 = 5,
    Int64 = 6,
    UInt64 = 7,
    Single = 8,
    Double = 9,
    Char16 = 10,
    Boolean = 11,
    String = 12,
    Inspectable = 13,
    DateTime = 14,
    TimeSpan = 15,
    Guid = 16,
    Point = 17,
    Size = 18,
    Rect = 19,
    OtherType = 20,
    // An array tag is the scalar tag plus 1024: UInt8 is 1 and UInt8Array 1025, Rect is 19 and
    // RectArray 1043. The values cross the ABI, so they must keep their numbers.
    UInt8Array = 1025,
    Int16Array = 1026,
    UInt16Array = 1027,
    Int32Array = 1028,
    UInt32Array = 1029,
    Int64Array = 1030,
    UInt64Array = 1031,
    SingleArray = 1032,
    DoubleArray = 1033,
    Char16Array = 1034,
    BooleanArray = 1035,
    StringArray = 1036,
    InspectableArray = 1037,
    DateTimeArray = 1038,
    TimeSpanArray = 1039,
    GuidArray = 1040,
    PointArray = 1041,
    SizeArray = 1042,
    RectArray = 1043,
    OtherTypeArray = 1044,
};

// One second is 10,000,000 ticks, so midnight UTC on 1601-01-02 is 864,000,000,000. The struct
// crosses the ABI by value as a single 64-bit field; adding a member would break the calls that
// pass it.
struct DateTime {
    INT64 UniversalTime;  // 100-nanosecond ticks since 1601-01-01 UTC
};

// Has the same layout as Size but is a type of its own, with a separate tag, getter and IID
// signature, so the two can't stand in for each other in a box.
struct Point {
    float X;
    float Y;
};

struct Size {
    float Width;
    float Height;
};

// Holds an origin and an extent, not two corners: X = 10 with Width = 5 puts the right edge at 15.
struct Rect {
    float X;
    float Y;
    float Width;
    float Height;
};

// Calls go through the vtable by position. IInspectable takes slots 0 to 5, so get_Type is slot 6
// and GetRect slot 25; inserting, dropping or moving a member would send later calls to the wrong
// function without a compile error. Getters report failure through the HRESULT, so check it before
// reading the out-parameter.
struct IPropertyValue : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Type(PropertyType* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsNumericScalar(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt16(std::int16_t* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt16(UINT16* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSingle(float* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChar16(WCHAR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) = 0;
    // The caller owns the returned string and frees it with WindowsDeleteString.
    virtual HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) = 0;
    // The GUID getter comes before the date and time getters, although PropertyType numbers Guid
    // (16) after DateTime (14) and TimeSpan (15). Don't sort the slots by tag.
    virtual HRESULT STDMETHODCALLTYPE GetGuid(GUID* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDateTime(DateTime* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeSpan(TimeSpan* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPoint(Point* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSize(Size* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRect(Rect* value) = 0;
    // From here on the getters return an array that the callee allocates: the element count goes
    // to length, the block to value, and the caller releases the block with CoTaskMemFree.
    virtual HRESULT STDMETHODCALLTYPE GetUInt8Array(UINT32* length, BYTE** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt16Array(UINT32* length, std::int16_t** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt16Array(UINT32* length, UINT16** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt32Array(UINT32* length, INT32** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt32Array(UINT32* length, UINT32** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt64Array(UINT32* length, INT64** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUInt64Array(UINT32* length, UINT64** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* length, float** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDoubleArray(UINT32* length, double** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChar16Array(UINT32* length, WCHAR** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBooleanArray(UINT32* length, boolean** value) = 0;
    // The elements are owned too: each HSTRING has to be deleted before the block is freed, and
    // likewise each interface pointer from GetInspectableArray released.
    virtual HRESULT STDMETHODCALLTYPE GetStringArray(UINT32* length, HSTRING** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInspectableArray(UINT32* length,
                                                          IInspectable*** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGuidArray(UINT32* length, GUID** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDateTimeArray(UINT32* length, DateTime** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeSpanArray(UINT32* length, TimeSpan** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPointArray(UINT32* length, Point** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeArray(UINT32* length, Size** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRectArray(UINT32* length, Rect** value) = 0;
};

// On success a creator that returns an object gives the caller a reference to release, which
// com_ptr's put() can receive. The result is typed as IInspectable, so reading the value back
// takes a QueryInterface for IPropertyValue or IReference<T>.
struct IPropertyValueStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateEmpty(IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt8(BYTE value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInt16(std::int16_t value,
                                                  IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt16(UINT16 value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInt32(INT32 value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt32(UINT32 value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInt64(INT64 value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateUInt64(UINT64 value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSingle(float value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDouble(double value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateChar16(WCHAR value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBoolean(boolean value,
                                                    IInspectable** propertyValue) = 0;
    // The input string stays the caller's, who still deletes it after the call.
    virtual HRESULT STDMETHODCALLTYPE CreateString(HSTRING value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInspectable(IInspectable* value,
                                                        IInspectable** propertyValue) = 0;
    // As in IPropertyValue, the GUID slot precedes those of DateTime and TimeSpan, against the
    // order of the tags.
    virtual HRESULT STDMETHODCALLTYPE CreateGuid(GUID value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDateTime(DateTime value,
                                                     IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTimeSpan(TimeSpan value,
                                                     IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePoint(Point value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSize(Size value, IInspectable** propertyValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateRect(Rect value, IInspectable** propertyValue) = 0;
};

// Each T gives a distinct interface with its own IID, so querying a box for the wrong T fails
// instead of reinterpreting its bytes. get_Value writes the ABI form of T.
template <typename T>
struct IReference : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Value(abi_t<T>* value) = 0;
};

// Structures as type arguments: struct(Name;field signatures).
template <>
struct type_traits<TimeSpan> {
    using abi = TimeSpan;
    // i8 stands for the one 64-bit integer field. This text feeds the IID computation, so a change
    // in spelling, case or punctuation yields another IID and the QueryInterface fails at run
    // time.
    static constexpr signature sig() { return "struct(Windows.Foundation.TimeSpan;i8)"; }
    static constexpr signature name() { return "Windows.Foundation.TimeSpan"; }
};

template <>
struct type_traits<DateTime> {
    using abi = DateTime;
    // Differs from TimeSpan's signature in the name alone, which is enough to give
    // IReference<DateTime> a different IID.
    static constexpr signature sig() { return "struct(Windows.Foundation.DateTime;i8)"; }
    static constexpr signature name() { return "Windows.Foundation.DateTime"; }
};

template <>
struct type_traits<Point> {
    using abi = Point;
    // One f4 per float field, in declaration order.
    static constexpr signature sig() { return "struct(Windows.Foundation.Point;f4;f4)"; }
    static constexpr signature name() { return "Windows.Foundation.Point"; }
};

template <>
struct type_traits<Size> {
    using abi = Size;
    static constexpr signature sig() { return "struct(Windows.Foundation.Size;f4;f4)"; }
    static constexpr signature name() { return "Windows.Foundation.Size"; }
};

template <>
struct type_traits<Rect> {
    using abi = Rect;
    static constexpr signature sig() { return "struct(Windows.Foundation.Rect;f4;f4;f4;f4)"; }
    static constexpr signature name() { return "Windows.Foundation.Rect"; }
};

namespace generic {
// Identifies the generic interface itself, and is an input to the IID computation, not an IID to
// query for. The nested namespace lets the constant share its name with the template.
inline constexpr GUID IReference = make_guid("61C17706-2D65-11E0-9AE8-D48564015472");
}  // namespace generic

// For TimeSpan the hashed signature is
// pinterface({61c17706-2d65-11e0-9ae8-d48564015472};struct(Windows.Foundation.TimeSpan;i8)). A new
// struct argument therefore needs its type_traits specialisation first.
template <typename T>
inline constexpr GUID iid_v<IReference<T>> =
    pinterface_iid(pinterface_signature<T>(generic::IReference));

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IPropertyValue, "4BD682DD-7554-40E9-9A9B-82654EDE7E62");
ZORBIC_IID(zorbic::abi::IPropertyValueStatics, "629BDBC8-D932-4FF4-96B9-8D96C5C1E858");
