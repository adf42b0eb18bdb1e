// The owning holders: com_ptr's transfers keep the reference count balanced, its queries
// raise or give null, and the string holders own, copy and refer without copying.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <utility>

#include "platform/com_ptr.h"
#include "platform/hresult_error.h"
#include "platform/hstring.h"
#include "tests/cpp/platform_test_support.h"

namespace zorbic::tests {
namespace {

TEST(ComPtr, TransfersKeepTheCountBalanced) {
    std::atomic<int> destroyed{0};
    auto* object = new tracked_object(&destroyed);  // the test's own reference
    {
        com_ptr<IAgileObject> borrowed(object, borrow);
        EXPECT_EQ(object->references(), 2u);
        com_ptr<IAgileObject> copy = borrowed;
        EXPECT_EQ(object->references(), 3u);
        com_ptr<IAgileObject> moved = std::move(copy);
        EXPECT_EQ(copy.get(), nullptr);
        EXPECT_EQ(object->references(), 3u);
        com_ptr<IUnknown> upcast = moved;  // a holder of a base interface
        EXPECT_EQ(object->references(), 4u);
        upcast = nullptr;
        EXPECT_EQ(object->references(), 3u);

        IAgileObject* handed = moved.detach();
        EXPECT_EQ(moved.get(), nullptr);
        EXPECT_EQ(object->references(), 3u);
        com_ptr<IAgileObject> taken(handed, steal);
        EXPECT_EQ(object->references(), 3u);

        com_ptr<IAgileObject> slot;
        slot.copy_from(object);
        EXPECT_EQ(object->references(), 4u);
        *slot.put() = nullptr;  // put releases the old value first
        EXPECT_EQ(object->references(), 3u);
        slot.attach(taken.detach());
        EXPECT_EQ(object->references(), 3u);
        const com_ptr<IAgileObject>& same = slot;
        slot = same;  // self-assignment keeps the reference
        EXPECT_EQ(object->references(), 3u);
    }
    EXPECT_EQ(object->references(), 1u);
    EXPECT_EQ(destroyed.load(), 0);
    object->Release();
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ComPtr, QueriesRaiseOrGiveNull) {
    std::atomic<int> destroyed{0};
    com_ptr<IAgileObject> object(new tracked_object(&destroyed), steal);

    com_ptr<IUnknown> unknown = object.as<IUnknown>();
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(object.get()));
    EXPECT_TRUE(object.try_as<IUnknown>());

    EXPECT_FALSE(object.try_as<IMarshal>());
    try {
        static_cast<void>(object.as<IMarshal>());
        ADD_FAILURE() << "as<IMarshal>() didn't raise";
    } catch (const hresult_no_interface& e) {
        EXPECT_EQ(e.code(), E_NOINTERFACE);
    }
    EXPECT_FALSE(com_ptr<IAgileObject>().try_as<IUnknown>());

    unknown = nullptr;
    EXPECT_EQ(static_cast<tracked_object*>(object.get())->references(), 1u);
    object = nullptr;
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(HString, OwnsCopiesAndHandsOnItsText) {
    // A character outside the Basic Multilingual Plane is two units; an embedded NUL counts.
    static constexpr WCHAR literal[] = ZORBIC_W("zorbic \U0001F3AC\0tail");
    const wstring text(literal, std::size(literal) - 1);
    ASSERT_EQ(text.size(), 14u);

    hstring owned{wstring_view(text)};
    ASSERT_NE(owned.get(), nullptr);
    EXPECT_EQ(owned.view(), wstring_view(text));
    EXPECT_NE(owned.view().data(), text.data());  // a copy, not a reference

    hstring copy = owned;
    EXPECT_EQ(copy.view(), owned.view());
    owned.clear();
    EXPECT_EQ(copy.view(), wstring_view(text));  // the copy is independent of the original

    HSTRING raw = copy.detach();
    EXPECT_TRUE(copy.empty());
    hstring adopted(raw, steal);
    EXPECT_EQ(adopted.view(), wstring_view(text));

    EXPECT_EQ(hstring(wstring_view()).get(), nullptr);  // the empty string is null
    EXPECT_TRUE(hstring().view().empty());
}

TEST(HStringReference, RefersToTheCallersTextWithoutCopying) {
    static constexpr WCHAR literal[] = ZORBIC_W("Windows.Media.Transcoding.MediaTranscoder");
    const hstring_reference from_literal(literal);
    UINT32 length = 0;
    const WCHAR* buffer = WindowsGetStringRawBuffer(from_literal.get(), &length);
    EXPECT_EQ(buffer, literal);
    EXPECT_EQ(length, std::size(literal) - 1);

    const hstring_reference from_view{wstring_view(literal)};
    EXPECT_EQ(WindowsGetStringRawBuffer(from_view.get(), nullptr), literal);

    // A duplicate of a reference string is an owned copy that outlives it.
    hstring duplicate;
    ASSERT_EQ(WindowsDuplicateString(from_literal.get(), duplicate.put()), S_OK);
    EXPECT_EQ(duplicate.view(), wstring_view(literal));

    // The text must be NUL-terminated where the reference ends.
    EXPECT_THROW(hstring_reference(literal, 7), hresult_invalid_argument);
}

}  // namespace
}  // namespace zorbic::tests
