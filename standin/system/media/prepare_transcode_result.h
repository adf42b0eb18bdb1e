// Windows.Media.Transcoding.PrepareTranscodeResult: the outcome of a prepare call.
#pragma once

#include <memory>

#include "standin/system/core/ref.h"
#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin {

// A new result over what `engine` prepared for `request`. Any thread.
ref<abi::IPrepareTranscodeResult> make_prepare_transcode_result(
    std::shared_ptr<const transcode_request> request, prepared_transcode prepared,
    std::shared_ptr<transcode_engine> engine);

}  // namespace zorbic::standin
