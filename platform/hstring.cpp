// Owned and reference platform strings. Any thread; no shared state.
#include "platform/hstring.h"

#include <limits>

#include "platform/hresult_error.h"

namespace zorbic {

hstring::hstring(wstring_view text) {
    // An empty string is the null handle, which is what empty() tests, so no platform string is
    // made.
    if (text.empty()) {
        return;
    }
    // The cast below would drop the high bits: 4294967297 units would become a length of 1.
    if (text.size() > (std::numeric_limits<UINT32>::max)()) {
        throw_hresult(E_INVALIDARG);
    }
    check_hresult(WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &handle_));
}

hstring::hstring(const hstring& other) {
    if (other.handle_ != nullptr) {
        check_hresult(WindowsDuplicateString(other.handle_, &handle_));
    }
}

hstring& hstring::operator=(const hstring& other) {
    if (this != &other) {
        // Duplicating into a local first means a failure throws with this string untouched; after
        // that, attach deletes the old string and detach leaves the local nothing to delete.
        hstring copy(other);
        attach(copy.detach());
    }
    return *this;
}

hstring_reference::hstring_reference(const WCHAR* text, UINT32 length) {
    check_hresult(WindowsCreateStringReference(text, length, &header_, &handle_));
}

hstring_reference::hstring_reference(wstring_view text) {
    if (text.size() > (std::numeric_limits<UINT32>::max)()) {
        throw_hresult(E_INVALIDARG);
    }
    check_hresult(WindowsCreateStringReference(text.data(), static_cast<UINT32>(text.size()),
                                               &header_, &handle_));
}

}  // namespace zorbic
