// ABI of Windows.Foundation.Collections as far as the project uses it. The interfaces grow with the stand-ins that
// implement them; the transcoding module only passes their references on.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::abi {

struct IPropertySet : IInspectable {};

}  // namespace zorbic::abi

ZORBIC_IID(zorbic::abi::IPropertySet, "8A43ED9F-F4E6-4421-ACF9-1DAB2986820C");
