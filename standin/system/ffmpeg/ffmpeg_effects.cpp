// The table of effects and its lookup (see ffmpeg_effects.h).
#include "standin/system/ffmpeg/ffmpeg_effects.h"

#include <cstdio>

#include "standin/system/core/property_set.h"
#include "standin/system/core/strings.h"
#include "standin/system/ffmpeg/ffmpeg_filters.h"
#include "standin/system/ffmpeg/ffmpeg_support.h"

namespace zorbic::standin::ffmpeg {
namespace {

// The filter text of an effect, its settings read from `configuration` (may be null).
using filter_maker = std::string (*)(abi::IPropertySet* configuration);

double setting(abi::IPropertySet* configuration, std::u16string_view key, double fallback,
               double low, double high) {
    double value = fallback;
    // The range test is written as a negated "inside" so that NaN, for which both comparisons are
    // false, also ends in the fallback. An out-of-range value isn't clamped: a volume of 20 gives
    // 0.5, not 16.
    if (!property_set_double(configuration, key, &value) || !(value >= low && value <= high)) {
        return fallback;
    }
    return value;
}

// `format` must consume exactly one double; text beyond 95 characters would be cut.
std::string with_number(const char* format, double value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string volume(abi::IPropertySet* configuration) {
    return with_number("volume=%.6f", setting(configuration, u"volume", 0.5, 0.0, 16.0));
}

std::string echo(abi::IPropertySet* configuration) {
    char text[96];
    // With no settings this gives "aecho=0.8:0.88:60.000:0.400000". The ranges bound the length
    // too: the longest text is 32 characters, well inside the buffer.
    std::snprintf(text, sizeof text, "aecho=0.8:0.88:%.3f:%.6f",
                  setting(configuration, u"delay", 60.0, 1.0, 5000.0),
                  setting(configuration, u"decay", 0.4, 0.0, 1.0));
    return text;
}

// These three take the parameter only to fit filter_maker; settings given to them are ignored.
std::string plain_deshake(abi::IPropertySet*) { return "deshake"; }
std::string plain_grayscale(abi::IPropertySet*) { return "hue=s=0"; }
std::string plain_hflip(abi::IPropertySet*) { return "hflip"; }

struct known_effect {
    bool audio;
    const char* id;
    const char* filter_name;  // must exist in the libraries for the effect to be known
    filter_maker make;
};

// A row's filter_name must be the filter that its maker's text starts with, since find checks only
// that name.
constexpr known_effect table[] = {
    {false, "Windows.Media.VideoEffects.VideoStabilization", "deshake", plain_deshake},
    {false, "Zorbic.Media.Effects.Grayscale", "hue", plain_grayscale},
    {false, "Zorbic.Media.Effects.HorizontalFlip", "hflip", plain_hflip},
    {true, "Zorbic.Media.Effects.Volume", "volume", volume},
    {true, "Zorbic.Media.Effects.Echo", "aecho", echo},
};

// The kind must match as well as the id, so the Volume id added as a video effect isn't found. The
// result points into the constant table and never needs freeing.
const known_effect* find(const transcode_effect& effect) {
    for (const known_effect& e : table) {
        if (e.audio == effect.audio && equals_ascii(effect.activatable_class_id, e.id)) {
            return filter_exists(e.filter_name) ? &e : nullptr;
        }
    }
    return nullptr;
}

}  // namespace

// Appends to `chains` without clearing it; on false, the filters of the effects before the failing
// one are already there. `why` is written only on failure.
bool resolve_effects(const std::vector<transcode_effect>& effects, effect_chains* chains,
                     std::string* why) {
    for (const transcode_effect& effect : effects) {
        const known_effect* known = find(effect);
        if (known == nullptr) {
            if (effect.required) {
                *why = std::string("no ") + (effect.audio ? "audio" : "video") + " effect \"" +
                       to_utf8(effect.activatable_class_id) + "\"";
                return false;
            }
            continue;  // an optional effect that can't be had is left out
        }
        (known->audio ? chains->audio : chains->video)
            .push_back(known->make(effect.configuration.get()));
    }
    return true;
}

}  // namespace zorbic::standin::ffmpeg
