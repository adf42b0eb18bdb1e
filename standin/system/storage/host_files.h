// The host file system as the storage stand-ins see it: Windows result codes for the host's
// errors, and the lexical rules of paths and item names. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "standin/win32.h"

namespace zorbic::standin {

// The HRESULT that Windows reports for what the host's errno says (ENOENT: the file was not
// found; EEXIST: it already exists; EACCES: access denied; ENOSPC: the disk is full; ...).
HRESULT hresult_from_errno(int error) noexcept;

// An absolute path in normal form: no "." or ".." components, no repeated or trailing
// separators ("/" stays "/"). Empty when `path` is not absolute (Windows refuses those with
// E_INVALIDARG).
std::string normal_absolute_path(std::string_view path);

// The last component of a normal path ("/" for the root), and its extension from the last
// dot, dot included ("" when there is none, or when the only dot starts the name).
std::string_view item_name(std::string_view normal_path) noexcept;
std::string_view file_type(std::string_view name) noexcept;

// A child of a normal folder path.
std::string child_path(std::string_view folder, std::string_view name);

// Whether Windows accepts `name` as the name of a new item in a folder: S_OK, E_INVALIDARG for
// an empty name, HRESULT_FROM_WIN32(ERROR_INVALID_NAME) for a path separator ('/' or '\\'),
// "." or "..", a control character or one of  < > : " | ? *  (which Windows never allows in a
// name).
HRESULT check_item_name(std::string_view name) noexcept;

}  // namespace zorbic::standin
