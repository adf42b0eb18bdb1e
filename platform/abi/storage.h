// ABI of Windows.Storage as far as the project uses it. The interfaces grow with the stand-ins that
// implement them; the transcoding module only passes their references on.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::abi {

struct IStorageFile : IInspectable {};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IStorageFile, "FA3F6186-4214-428C-A64C-14C9AC7315EA");
