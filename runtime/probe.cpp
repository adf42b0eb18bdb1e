// The availability probe. The names pass as reference strings over static text, so a probe
// allocates nothing; after the first probe of a member its answer is a read of two flags.
#include "runtime/probe.h"

#include "platform/abi/foundation.h"
#include "platform/factory_cache.h"
#include "platform/hresult_error.h"
#include "platform/hstring.h"

namespace py {

namespace {

zorbic::com_ptr<zorbic::abi::IApiInformationStatics> api_information() {
    static zorbic::factory_slot<zorbic::abi::IApiInformationStatics> slot{
        ZORBIC_W("Windows.Foundation.Metadata.ApiInformation")};
    return slot.get();
}

template <typename Query>
bool probe(probe_cache& cache, Query&& query) {
    if (cache.probed) {
        return cache.present;
    }
    boolean present = 0;
    zorbic::check_hresult(query(*api_information(), present));
    cache.present = present != 0;
    cache.probed = true;
    return cache.present;
}

}  // namespace

bool method_present(probe_cache& cache, zorbic::wstring_view type_name,
                    zorbic::wstring_view method_name, std::uint32_t arity) {
    return probe(cache, [&](zorbic::abi::IApiInformationStatics& statics, boolean& present) {
        const zorbic::hstring_reference type(type_name);
        const zorbic::hstring_reference method(method_name);
        return statics.IsMethodPresentWithArity(type.get(), method.get(), arity, &present);
    });
}

bool property_present(probe_cache& cache, zorbic::wstring_view type_name,
                      zorbic::wstring_view property_name) {
    return probe(cache, [&](zorbic::abi::IApiInformationStatics& statics, boolean& present) {
        const zorbic::hstring_reference type(type_name);
        const zorbic::hstring_reference property(property_name);
        return statics.IsPropertyPresent(type.get(), property.get(), &present);
    });
}

}  // namespace py
