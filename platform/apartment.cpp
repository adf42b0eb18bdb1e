// The apartment query of the calling thread (CoGetApartmentType). No state of its own.
#include "platform/apartment.h"

namespace zorbic {

bool in_single_threaded_apartment() noexcept {
    APTTYPE type = APTTYPE_MTA;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (CoGetApartmentType(&type, &qualifier) != S_OK) {
        return false;
    }
    switch (type) {
        case APTTYPE_STA:
        case APTTYPE_MAINSTA:
            return true;
        case APTTYPE_NA:
            return qualifier == APTTYPEQUALIFIER_NA_ON_STA ||
                   qualifier == APTTYPEQUALIFIER_NA_ON_MAINSTA;
        default:
            return false;
    }
}

}  // namespace zorbic
