// Reading settings out of a Windows.Foundation.Collections.PropertySet, for the stand-ins that
// are handed one (the transcode engine reads an effect's configuration: a volume, a level). A
// PropertySet maps string keys to boxed values (PropertyValue boxes, see property_value.cpp),
// and a Python script fills it with `settings["volume"] = 0.5`; an int arrives as an Int32 (or
// Int64) box, a float as Double, a bool as Boolean, a str as String, a timedelta as TimeSpan.
// Each helper looks `key` up through the set's IMap<String, Object> and, when the key is
// present and its value is a box of a fitting type, writes the value to *out and returns true;
// it returns false, leaving *out alone, for a null set, a missing key, a null value or a value
// of another type (a string where a number is wanted). property_set_double takes any numeric
// scalar box (every integer width, Single, Double) and converts it, so that `volume = 1` and
// `volume = 1.0` read alike; property_set_int64 takes the integer boxes whose value fits an
// INT64; property_set_bool only Boolean; property_set_string only String.
//
// Any thread, no lock held by the caller: the set's own mutex is taken and released inside the
// lookup, and the helpers hold no reference after they return. The set may be changed by other
// threads meanwhile; each call reads the value current at its lookup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/abi/collections.h"
#include "standin/system/core/export.h"

namespace zorbic::standin {

STANDIN_EXPORT bool property_set_double(abi::IPropertySet* set, std::u16string_view key,
                                        double* out) noexcept;
STANDIN_EXPORT bool property_set_int64(abi::IPropertySet* set, std::u16string_view key,
                                       std::int64_t* out) noexcept;
STANDIN_EXPORT bool property_set_bool(abi::IPropertySet* set, std::u16string_view key,
                                      bool* out) noexcept;
// A string that can't be copied into *out (memory exhausted) reads as absent.
STANDIN_EXPORT bool property_set_string(abi::IPropertySet* set, std::u16string_view key,
                                        std::u16string* out) noexcept;

}  // namespace zorbic::standin
