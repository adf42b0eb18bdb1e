// Apartments.
//
// A thread has no apartment until it calls CoInitializeEx: COINIT_MULTITHREADED makes it a
// member of the MTA, COINIT_APARTMENTTHREADED gives it a single-threaded apartment of its own;
// the first thread of the process to make an STA holds the main STA while it keeps it. A thread
// without an apartment of its own is in the implicit MTA whenever the MTA exists, that is while
// the process holds MTA usage (CoIncrementMTAUsage) or some thread is an explicit MTA member
// (as on Windows; the pool threads are such members). Calls nest: every successful
// CoInitializeEx is balanced by CoUninitialize, and a thread that exits leaves its apartment.
//
// The control surface can override, for the calling thread only, what CoGetApartmentType
// reports (standin_set_apartment / standin_fail_apartment_query / standin_clear_apartment);
// activation keeps seeing the real apartment.
//
// Concurrency: per-thread state is thread_local; the process-wide counts are atomics.
#include <atomic>
#include <mutex>
#include <set>

#include "standin/control.h"
#include "standin/system/core/apartments.h"

namespace zorbic::standin {
namespace {

enum class kind { none, sta, mta };

std::atomic<long> mta_usage{0};         // CoIncrementMTAUsage cookies held
std::atomic<long> explicit_members{0};  // threads in the MTA by CoInitializeEx
std::atomic<bool> main_sta_taken{false};

// Outstanding MTA usage cookies; never destroyed (threads may exit while the process does).
struct cookie_registry {
    std::mutex mutex;
    std::set<CO_MTA_USAGE_COOKIE> live;  // lock held
    std::uintptr_t next = 1;             // lock held
};
cookie_registry& cookies() {
    static auto* r = new cookie_registry;
    return *r;
}

struct thread_apartment {
    kind k = kind::none;
    int inits = 0;
    bool main_sta = false;

    void leave() noexcept {
        if (k == kind::mta) {
            explicit_members.fetch_sub(1, std::memory_order_acq_rel);
        }
        if (main_sta) {
            main_sta_taken.store(false, std::memory_order_release);
            main_sta = false;
        }
        k = kind::none;
        inits = 0;
    }
    ~thread_apartment() { leave(); }
};

enum class override_kind { none, report, fail };
struct apartment_override {
    override_kind k = override_kind::none;
    APTTYPE type = APTTYPE_MTA;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
};

thread_local thread_apartment this_thread;
thread_local apartment_override this_override;

bool implicit_mta_exists() noexcept {
    return mta_usage.load(std::memory_order_acquire) > 0 ||
           explicit_members.load(std::memory_order_acquire) > 0;
}

}  // namespace

bool thread_has_apartment() noexcept {
    return this_thread.k != kind::none || implicit_mta_exists();
}

void join_mta_for_thread_lifetime() noexcept { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

}  // namespace zorbic::standin

using namespace zorbic::standin;

HRESULT CoInitializeEx(void* /*reserved*/, DWORD coInit) {
    const kind wanted = (coInit & COINIT_APARTMENTTHREADED) != 0 ? kind::sta : kind::mta;
    thread_apartment& t = this_thread;
    if (t.k != kind::none) {
        if (t.k != wanted) {
            return RPC_E_CHANGED_MODE;
        }
        ++t.inits;
        return S_FALSE;
    }
    t.k = wanted;
    t.inits = 1;
    if (wanted == kind::mta) {
        explicit_members.fetch_add(1, std::memory_order_acq_rel);
    } else {
        bool expected = false;
        t.main_sta =
            main_sta_taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }
    return S_OK;
}

void CoUninitialize() {
    thread_apartment& t = this_thread;
    if (t.k != kind::none && --t.inits == 0) {
        t.leave();
    }
}

HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier) {
    if (type == nullptr || qualifier == nullptr) {
        return E_INVALIDARG;
    }
    const apartment_override& o = this_override;
    if (o.k == override_kind::report) {
        *type = o.type;
        *qualifier = o.qualifier;
        return S_OK;
    }
    *qualifier = APTTYPEQUALIFIER_NONE;
    if (o.k == override_kind::fail) {
        *type = APTTYPE_CURRENT;
        return CO_E_NOTINITIALIZED;
    }
    switch (this_thread.k) {
        case kind::sta:
            *type = this_thread.main_sta ? APTTYPE_MAINSTA : APTTYPE_STA;
            return S_OK;
        case kind::mta:
            *type = APTTYPE_MTA;
            return S_OK;
        case kind::none:
            break;
    }
    if (implicit_mta_exists()) {
        *type = APTTYPE_MTA;
        *qualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
        return S_OK;
    }
    *type = APTTYPE_CURRENT;
    return CO_E_NOTINITIALIZED;
}

HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) {
    if (cookie == nullptr) {
        return E_INVALIDARG;
    }
    cookie_registry& r = cookies();
    std::lock_guard lock(r.mutex);
    auto* c = reinterpret_cast<CO_MTA_USAGE_COOKIE>(r.next++);
    r.live.insert(c);
    mta_usage.fetch_add(1, std::memory_order_acq_rel);
    *cookie = c;
    return S_OK;
}

HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) {
    cookie_registry& r = cookies();
    std::lock_guard lock(r.mutex);
    if (r.live.erase(cookie) == 0) {
        return E_INVALIDARG;
    }
    mta_usage.fetch_sub(1, std::memory_order_acq_rel);
    return S_OK;
}

void standin_set_apartment(int type, int qualifier) {
    this_override = {override_kind::report, static_cast<APTTYPE>(type),
                     static_cast<APTTYPEQUALIFIER>(qualifier)};
}

void standin_fail_apartment_query() { this_override = {override_kind::fail}; }

void standin_clear_apartment() { this_override = {}; }
