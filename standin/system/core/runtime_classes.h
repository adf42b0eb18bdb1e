// The factory makers of the built-in runtime classes, for the activation registry.
#pragma once

#include "standin/system/core/activation.h"

namespace zorbic::standin {

// Declares makers that each take a class_record and an agile flag and return a raw
// IActivationFactory pointer. They share one signature, so a single function pointer type fits
// them all and a table can choose among them; a parameter changed in one has to change in the
// rest. The raw result doesn't show who owns the reference, so check the maker's definition before
// wrapping it in a ref with steal or borrow.
IActivationFactory* make_api_information_factory(const class_record& record, bool agile);
IActivationFactory* make_media_transcoder_factory(const class_record& record, bool agile);
IActivationFactory* make_property_set_factory(const class_record& record, bool agile);
IActivationFactory* make_property_value_factory(const class_record& record, bool agile);

// Windows.Storage, Windows.Storage.Streams, Windows.Media.Core, Windows.Media.MediaProperties.
IActivationFactory* make_storage_file_factory(const class_record& record, bool agile);
IActivationFactory* make_storage_folder_factory(const class_record& record, bool agile);
IActivationFactory* make_memory_stream_factory(const class_record& record, bool agile);
IActivationFactory* make_media_source_factory(const class_record& record, bool agile);
IActivationFactory* make_media_encoding_profile_factory(const class_record& record, bool agile);
IActivationFactory* make_video_encoding_properties_factory(const class_record& record, bool agile);
IActivationFactory* make_audio_encoding_properties_factory(const class_record& record, bool agile);
IActivationFactory* make_container_encoding_properties_factory(const class_record& record,
                                                               bool agile);

}  // namespace zorbic::standin
