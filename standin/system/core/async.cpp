// Asynchronous ids (see async.h).
#include "standin/system/core/async.h"

namespace zorbic::standin {

std::uint32_t next_async_id() noexcept {
    static std::atomic<std::uint32_t> next{1};
    std::uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
    while (id == 0) {  // wrapped around
        id = next.fetch_add(1, std::memory_order_relaxed);
    }
    return id;
}

}  // namespace zorbic::standin
