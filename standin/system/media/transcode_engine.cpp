// The current transcode engine, and the default one: the FFmpeg engine, loaded from its library
// on the first prepare (see transcode_engine.h).
#include "standin/system/media/transcode_engine.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "standin/control.h"
#include "standin/system/core/libraries.h"
#include "standin/system/core/strings.h"

namespace zorbic::standin {
namespace {

// Loads the engine library once and forwards to the engine it gives. A failed load is not
// kept: every prepare until one succeeds tries again (the file may be put in place meanwhile).
class library_engine final : public transcode_engine {
  public:
    async_outcome<prepared_transcode> prepare(const transcode_request& request,
                                              const async_context& context) override {
        transcode_engine* engine = loaded_.load(std::memory_order_acquire);
        if (engine == nullptr) {
            const HRESULT code = load(engine);
            if (FAILED(code)) {
                return async_failure{code};
            }
        }
        return engine->prepare(request, context);
    }

    HRESULT transcode(const transcode_request& request, const prepared_transcode& prepared,
                      const progress_context<double>& context) override {
        // Whatever was prepared through this engine was prepared by the loaded one.
        transcode_engine* engine = loaded_.load(std::memory_order_acquire);
        return engine != nullptr ? engine->transcode(request, prepared, context)
                                 : E_ILLEGAL_METHOD_CALL;
    }

    // The library the next load takes (test hook; "" for the system's own). Any thread.
    void set_library(std::string path) {
        std::lock_guard lock(mutex_);
        library_ = std::move(path);
    }

  private:
    // Loads the library (at most one thread at a time) and sets `engine`; or originates the
    // reason as the thread's restricted error description and returns the failure's code.
    HRESULT load(transcode_engine*& engine) {
        std::lock_guard lock(mutex_);
        engine = loaded_.load(std::memory_order_relaxed);
        if (engine != nullptr) {
            return S_OK;
        }
        const std::string file = library_.empty() ? transcode_engine_library : library_;
        library_load library =
            load_library_beside(reinterpret_cast<const void*>(&the_engine), file);
        HRESULT code = library.code;
        std::string reason = std::move(library.reason);
        if (SUCCEEDED(code)) {
            const auto entry = reinterpret_cast<transcode_engine_entry_function>(
                GetProcAddress(library.handle, transcode_engine_entry));
            if (entry == nullptr) {
                code = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
                reason = std::string("it has no entry ") + transcode_engine_entry;
            } else if ((engine = entry(transcode_engine_version)) == nullptr) {
                code = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
                reason = "it was built for another version of the system";
            }
        }
        if (FAILED(code)) {
            return originate(code,
                             "The media engine library " + file + " can't be loaded: " + reason);
        }
        loaded_.store(engine, std::memory_order_release);
        return S_OK;
    }

    static void the_engine() {}  // an address inside this library, to find its directory

    std::atomic<transcode_engine*> loaded_{nullptr};  // set once; never destroyed
    std::mutex mutex_;                                // held while loading
    std::string library_;                             // lock held
};

// The default engine, shared by every transcoder that has none of a test's.
library_engine& default_engine() {
    static auto* e = new library_engine;  // never destroyed: pool threads may use it at exit
    return *e;
}

struct engine_slot {
    std::mutex mutex;
    std::shared_ptr<transcode_engine> engine;  // null for the default; lock held
};

engine_slot& the_slot() {
    static auto* s = new engine_slot;  // never destroyed: pool threads may use it at exit
    return *s;
}

// The default engine as a shared pointer that owns nothing (the engine outlives every user).
std::shared_ptr<transcode_engine> default_engine_pointer() {
    return std::shared_ptr<transcode_engine>(std::shared_ptr<void>(), &default_engine());
}

}  // namespace

std::shared_ptr<transcode_engine> current_transcode_engine() {
    engine_slot& s = the_slot();
    std::lock_guard lock(s.mutex);
    return s.engine ? s.engine : default_engine_pointer();
}

void set_transcode_engine(std::shared_ptr<transcode_engine> engine) {
    engine_slot& s = the_slot();
    std::lock_guard lock(s.mutex);
    s.engine = std::move(engine);
}

}  // namespace zorbic::standin

using namespace zorbic::standin;

void standin_set_engine_library(const char* path) {
    try {
        default_engine().set_library(path != nullptr ? path : "");
    } catch (const std::bad_alloc&) {
        // Out of memory: the hook keeps the library it had.
    }
}
