// Whether a thread must not block: by the kind and qualifier of its apartment, as the
// stand-in reports them (the real query: test_platform_apartment_query.cpp).
#include <gtest/gtest.h>

#include "platform/apartment.h"
#include "standin/control.h"

namespace zorbic::tests {
namespace {

TEST(SingleThreadedApartment, ByKindAndQualifier) {
    struct apartment_case {
        APTTYPE type;
        APTTYPEQUALIFIER qualifier;
        bool single_threaded;
    };
    // STA and MAINSTA count as single-threaded whatever the qualifier here. For NA the qualifier
    // decides: NA_ON_STA gives true, NA_ON_MTA false, and NONE false.
    const apartment_case cases[] = {
        {APTTYPE_STA, APTTYPEQUALIFIER_NONE, true},
        {APTTYPE_STA, APTTYPEQUALIFIER_APPLICATION_STA, true},
        {APTTYPE_MAINSTA, APTTYPEQUALIFIER_NONE, true},
        {APTTYPE_MAINSTA, APTTYPEQUALIFIER_RESERVED_1, true},
        {APTTYPE_MTA, APTTYPEQUALIFIER_NONE, false},
        {APTTYPE_MTA, APTTYPEQUALIFIER_IMPLICIT_MTA, false},
        {APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_STA, true},
        {APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MAINSTA, true},
        {APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_MTA, false},
        {APTTYPE_NA, APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA, false},
        {APTTYPE_NA, APTTYPEQUALIFIER_NONE, false},
        {static_cast<APTTYPE>(7), APTTYPEQUALIFIER_NONE, false},  // a kind not listed
    };
    for (const apartment_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", qualifier " << c.qualifier);
        standin_set_apartment(c.type, c.qualifier);
        EXPECT_EQ(in_single_threaded_apartment(), c.single_threaded);
    }
    standin_fail_apartment_query();
    EXPECT_FALSE(in_single_threaded_apartment()) << "a failed query must allow blocking";
    standin_clear_apartment();
}

}  // namespace
}  // namespace zorbic::tests
