// ABI of Windows.Media.Core as far as the project uses it. The interfaces grow with the stand-ins that
// implement them; the transcoding module only passes their references on.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::abi {

struct IMediaSource : IInspectable {};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IMediaSource, "E7BFB599-A09D-4C21-BCDF-20AF4F86B3D9");
