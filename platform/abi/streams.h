// ABI of Windows.Storage.Streams as far as the project uses it. The interfaces grow with the stand-ins that
// implement them; the transcoding module only passes their references on.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::abi {

struct IRandomAccessStream : IInspectable {};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IRandomAccessStream, "905A0FE1-BC53-11DF-8C49-001E4FC686DA");
