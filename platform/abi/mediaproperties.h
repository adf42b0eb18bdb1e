// ABI of Windows.Media.MediaProperties as far as the project uses it. The interfaces grow with the stand-ins that
// implement them; the transcoding module only passes their references on.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::abi {

struct IMediaEncodingProfile : IInspectable {};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IMediaEncodingProfile, "E7DBF5A8-1DB9-4783-876B-3DFE12ACFDB3");
