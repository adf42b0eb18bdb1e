// Helpers shared by the tests of the stand-in system: a fast-pass string over a literal, the
// process's MTA usage for tests that activate classes, a gate that holds work until the test
// opens it, and handler objects that record how the system invoked them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/abi/foundation.h"
#include "standin/control.h"
#include "standin/system/core/object.h"
#include "standin/system/core/ref.h"

namespace zorbic::tests {

using standin::implements;
using standin::ref;
using u16 = std::u16string;

// A fast-pass HSTRING over NUL-terminated text that outlives it.
class literal_string {
  public:
    explicit literal_string(const char16_t* text) {
        std::size_t n = 0;
        while (text[n] != 0) {
            ++n;
        }
        WindowsCreateStringReference(text, static_cast<UINT32>(n), &header_, &string_);
    }
    literal_string(const literal_string&) = delete;
    literal_string& operator=(const literal_string&) = delete;
    HSTRING get() const { return string_; }

  private:
    HSTRING_HEADER header_{};
    HSTRING string_ = nullptr;
};

// The text of an HSTRING.
inline u16 text_of(HSTRING s) {
    UINT32 n = 0;
    const WCHAR* p = WindowsGetStringRawBuffer(s, &n);
    return u16(p, n);
}

// The text of a BSTR, freeing it.
inline u16 take_bstr(BSTR b) {
    u16 s = b == nullptr ? u16() : u16(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

// Makes the whole test process an implicit MTA member, so that threads may activate classes.
inline void ensure_mta() {
    static const bool once = [] {
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        return CoIncrementMTAUsage(&cookie) == S_OK;
    }();
    static_cast<void>(once);
}

// A new instance of a class through its activation factory.
template <typename I>
ref<I> activate(const char16_t* class_name) {
    ensure_mta();
    literal_string name(class_name);
    ref<IActivationFactory> factory;
    if (FAILED(RoGetActivationFactory(name.get(), abi::iid_v<IActivationFactory>,
                                      reinterpret_cast<void**>(factory.put())))) {
        return nullptr;
    }
    ref<IInspectable> instance;
    if (FAILED(factory->ActivateInstance(instance.put()))) {
        return nullptr;
    }
    return instance.template try_as<I>();
}

// Drops the handler results recorded so far.
inline void drain_handler_results() {
    HRESULT sink[64];
    while (standin_handler_results(sink, 64) == 64) {
    }
}

inline std::vector<HRESULT> take_handler_results() {
    std::vector<HRESULT> out(256);
    out.resize(standin_handler_results(out.data(), static_cast<UINT32>(out.size())));
    return out;
}

// Work that waits until the test opens the gate, or until its operation is cancelled.
class gate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Pool thread: returns when opened or cancelled.
    template <typename Context>
    void pass(const Context& context) {
        std::unique_lock lock(mutex_);
        while (!open_ && !context.cancellation_requested()) {
            changed_.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// What one invocation of a handler saw.
struct invocation {
    std::thread::id thread;
    abi::AsyncStatus status_argument{};
    abi::AsyncStatus status_seen{};  // get_Status of the sender, during the invocation
    HRESULT results_seen = S_OK;     // GetResults of the sender, during the invocation
    APTTYPE apartment = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    double progress = 0;
};

// A completion or progress handler that records its invocations and returns `answer`.
template <typename Interface, typename Async, typename Argument>
class recording_handler final
    : public implements<recording_handler<Interface, Async, Argument>, Interface> {
  public:
    explicit recording_handler(HRESULT answer = S_OK) : answer_(answer) {}

    HRESULT STDMETHODCALLTYPE Invoke(Async* sender, Argument argument) override {
        invocation seen;
        seen.thread = std::this_thread::get_id();
        CoGetApartmentType(&seen.apartment, &seen.qualifier);
        if constexpr (std::is_same_v<Argument, abi::AsyncStatus>) {
            seen.status_argument = argument;
            ref<abi::IAsyncInfo> info;
            sender->QueryInterface(abi::iid_v<abi::IAsyncInfo>,
                                   reinterpret_cast<void**>(info.put()));
            info->get_Status(&seen.status_seen);
            if constexpr (requires(Async * a) { a->GetResults(); }) {
                seen.results_seen = sender->GetResults();
            } else {
                using value_type = std::remove_pointer_t<decltype(get_results_argument(sender))>;
                value_type value{};
                seen.results_seen = sender->GetResults(&value);
                if constexpr (std::is_pointer_v<value_type>) {
                    if (value != nullptr) {
                        value->Release();
                    }
                }
            }
        } else {
            seen.progress = static_cast<double>(argument);
        }
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }
        calls_.fetch_add(1);
        return answer_;
    }

    std::vector<invocation> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int calls() const { return calls_.load(); }
    // Waits until the handler ran `n` times; false after 10 s.
    bool wait_for_calls(int n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls_.load() < n) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    ULONG references() {
        this->AddRef();
        return this->Release();
    }

  private:
    template <typename T>
    static abi::abi_t<T>* get_results_argument(abi::IAsyncOperation<T>*);

    const HRESULT answer_;
    std::mutex mutex_;
    std::vector<invocation> seen_;
    std::atomic<int> calls_{0};
};

}  // namespace zorbic::tests
