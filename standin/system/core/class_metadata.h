// The stand-in's class metadata: the members that each type it knows has, and the named values
// of its enums. ApiInformation answers from it. Read-only data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace zorbic::standin {

struct member_metadata {
    const char* name;
    bool is_property;
    int arity;      // methods: the number of input parameters; properties: unused
    bool writable;  // properties: has a setter
};

struct type_metadata {
    const char* name;
    std::span<const member_metadata> members;
};

struct enum_metadata {
    const char* name;
    std::span<const char* const> values;
};

struct contract_metadata {
    const char* name;
    unsigned highest_major;
};

// Gathers a list of names for the control surface: stores the first `capacity` in `names`
// (which may be null) and counts them all. Caller's thread.
struct name_list {
    const char** names;
    unsigned capacity;
    unsigned count = 0;

    void operator()(const char* name) noexcept {
        if (names != nullptr && count < capacity) {
            names[count] = name;
        }
        ++count;
    }
};

const type_metadata* find_type_metadata(std::u16string_view type_name) noexcept;
const enum_metadata* find_enum_metadata(std::u16string_view enum_name) noexcept;
const contract_metadata* find_contract_metadata(std::u16string_view contract_name) noexcept;

}  // namespace zorbic::standin
