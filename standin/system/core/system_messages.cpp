// The message table of the stand-in system and FormatMessageW / LocalFree over it. The texts
// are those Windows gives (English), for the codes the project meets. Inserts (%1) are never
// expanded: no text here has one except ERROR_MR_MID_NOT_FOUND's, which callers only get with
// FORMAT_MESSAGE_IGNORE_INSERTS anyway. Read-only data; any thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "standin/system/core/system_messages.h"

namespace zorbic::standin {
namespace {

// Looks up fixed message texts by code and hands them out through FormatMessageW. system_message
// chooses the table and the key, find scans that table, and FormatMessageW copies the view it gets
// into the caller's buffer or into a malloc block that LocalFree releases. An empty view is the
// one sign for no text all along this path, so no table entry may have an empty text. Each refusal
// in FormatMessageW sets the last error and returns 0.
constexpr DWORD ERROR_INSUFFICIENT_BUFFER_CODE = 122;
// The last error when no table has the code. It is itself an id in win32_messages, so this failure
// can be looked up in turn.
constexpr DWORD ERROR_MR_MID_NOT_FOUND_CODE = 317;

// The id is a plain code in win32_messages and a full HRESULT in hresult_messages, so an entry put
// in the wrong table isn't found. The texts are literals, so views of them stay valid.
struct message {
    DWORD id;
    const char16_t* text;
};

// Plain Win32 codes; FACILITY_WIN32 HRESULTs are looked up here by their low 16 bits.
constexpr message win32_messages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {193, u"%1 is not a valid Win32 application.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {317,
     u"The system cannot find message text for message number 0x%1 in the message file for "
     u"%2.\r\n"},
    {995,
     u"The I/O operation has been aborted because of either a thread exit or an "
     u"application request.\r\n"},
    {1168, u"Element not found.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
};

// HRESULTs of other facilities, by their full value.
constexpr message hresult_messages[] = {
    {0x8000000Bu, u"The operation attempted to access data outside the valid range\r\n"},
    {0x8000000Cu,
     u"A concurrent or interleaved operation changed the state of the object, "
     u"invalidating this operation.\r\n"},
    {0x8000000Du, u"An illegal state change was requested.\r\n"},
    {0x8000000Eu, u"A method was called at an unexpected time.\r\n"},
    {0x80000013u, u"The object has been closed.\r\n"},
    {0x80000018u, u"A delegate was assigned when not allowed.\r\n"},
    {0x80000019u, u"An async operation was not properly started.\r\n"},
    {0x80004001u, u"Not implemented\r\n"},
    {0x80004002u, u"No such interface supported\r\n"},
    {0x80004003u, u"Invalid pointer\r\n"},
    {0x80004004u, u"Operation aborted\r\n"},
    {0x80004005u, u"Unspecified error\r\n"},
    {0x8000FFFFu, u"Catastrophic failure\r\n"},
    {0x80010106u, u"Cannot change thread mode after it is set.\r\n"},
    {0x80010108u, u"The object invoked has disconnected from its clients.\r\n"},
    {0x8001010Eu,
     u"The application called an interface that was marshalled for a different thread.\r\n"},
    {0x80040111u, u"ClassFactory cannot supply requested class\r\n"},
    {0x80040154u, u"Class not registered\r\n"},
    {0x800401F0u, u"CoInitialize has not been called.\r\n"},
};

// Scans from the start and takes the first match, so entries need no order, and of two with the
// same id the later is never reached. The view's length is measured up to the text's NUL.
std::u16string_view find(const message* begin, const message* end, DWORD id) noexcept {
    for (const message* m = begin; m != end; ++m) {
        if (m->id == id) {
            return m->text;
        }
    }
    return {};
}

}  // namespace

std::u16string_view system_message(DWORD id) noexcept {
    if (id <= 0xFFFFu) {
        return find(std::begin(win32_messages), std::end(win32_messages), id);
    }
    // 0x80070005 passes this test, and its low 16 bits, 5, give the same entry as plain code 5.
    // 0x80004005 does not pass and is looked up whole.
    if ((id & 0xFFFF0000u) == 0x80070000u) {
        return find(std::begin(win32_messages), std::end(win32_messages), id & 0xFFFFu);
    }
    return find(std::begin(hresult_messages), std::end(hresult_messages), id);
}

}  // namespace zorbic::standin

// Only FORMAT_MESSAGE_FROM_SYSTEM is served (a module's message table would come with
// FROM_HMODULE: the stand-in's modules carry none, so the system table answers); every
// language gets the English text. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an
// LPWSTR* that receives a block for LocalFree.
DWORD FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                     LPWSTR buffer, DWORD size, va_list* /*arguments*/) {
    // FORMAT_MESSAGE_FROM_STRING refuses the call even when FROM_SYSTEM is set with it, since the
    // source argument is never read.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & FORMAT_MESSAGE_FROM_STRING) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view text = zorbic::standin::system_message(messageId);
    if (text.empty()) {
        SetLastError(zorbic::standin::ERROR_MR_MID_NOT_FOUND_CODE);
        return 0;
    }
    // Counts the closing CR and LF but not a NUL; for code 5 it is 19.
    const auto length = static_cast<DWORD>(text.size());
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        if (buffer == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Here size is a minimum, not a limit. With 19 units of text, a size of 0 gives 20 units
        // and a size of 100 gives 100.
        const std::size_t units = std::max<std::size_t>(std::size_t{length} + 1, size);
        auto* block = static_cast<WCHAR*>(std::malloc(units * sizeof(WCHAR)));
        if (block == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(block, text.data(), text.size() * sizeof(WCHAR));
        block[length] = 0;
        *reinterpret_cast<LPWSTR*>(buffer) = block;
        return length;
    }
    // Here size is the room in units including the NUL, so the 19-unit text needs at least 20. A
    // smaller buffer is left untouched rather than given a cut text.
    if (buffer == nullptr || size < length + 1) {
        SetLastError(zorbic::standin::ERROR_INSUFFICIENT_BUFFER_CODE);
        return 0;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[length] = 0;
    return length;
}

// Pairs with the malloc in FormatMessageW; a block from another allocator must not come here. Null
// is harmless, and the null result means success.
HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
