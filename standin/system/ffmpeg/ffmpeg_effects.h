// The effects the stand-in transcoder knows: activatable class ids of audio and video effects
// mapped onto FFmpeg filters. An effect added to a transcoder is applied when its id is in the
// table for its kind (audio or video) and the filter exists in the libraries; otherwise a
// required effect makes prepare answer CodecNotFound and an optional one is skipped.
//
//   video  Windows.Media.VideoEffects.VideoStabilization   deshake
//   video  Zorbic.Media.Effects.Grayscale                   hue=s=0 (colour removed)
//   video  Zorbic.Media.Effects.HorizontalFlip              hflip
//   audio  Zorbic.Media.Effects.Volume                      volume=V
//            settings: "volume", the amplitude factor V (default 0.5; 0 to 16)
//   audio  Zorbic.Media.Effects.Echo                        aecho=0.8:0.88:D:F
//            settings: "delay" D in milliseconds (default 60; 1 to 5000), "decay" F
//            (default 0.4; 0 to 1)
//
// Settings are read from the effect's PropertySet (AddAudioEffectWithSettings and
// AddVideoEffectWithSettings); a missing setting, one of another type, or one out of range
// keeps the default.
//
// Pure functions over a constant table; any thread.
#pragma once

#include <string>
#include <vector>

#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin::ffmpeg {

// The filters of the effects to apply, in the order they were added, as filter-graph text.
struct effect_chains {
    std::vector<std::string> video;
    std::vector<std::string> audio;
};

// Resolves `effects` into filters. False when a required effect is unknown (its id in *why).
bool resolve_effects(const std::vector<transcode_effect>& effects, effect_chains* chains,
                     std::string* why);

}  // namespace zorbic::standin::ffmpeg
