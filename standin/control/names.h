// The check of the type and member names that the controls take, against the stand-in's own
// lists. Lock held; each returns false with a Python error set (ValueError naming the close
// names) when a name is not the stand-in's. `control` names the calling control in the message.
#pragma once

namespace zorbic::control {

// A type and member that failures and delays can be set for (member null: the type only).
bool check_injection_point(const char* control, const char* type_name, const char* member);

// A type and member of the class metadata that ApiInformation answers from.
bool check_metadata_member(const char* control, const char* type_name, const char* member);

// A runtime class of the stand-in, for the activation controls.
bool check_runtime_class(const char* control, const char* class_name);

}  // namespace zorbic::control
