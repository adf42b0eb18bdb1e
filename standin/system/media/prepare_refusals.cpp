// The words of refused prepares, per thread that started them (see prepare_refusals.h).
#include "standin/system/media/prepare_refusals.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "standin/control.h"

namespace zorbic::standin {

void refusal_record::note(const prepared_transcode* prepared) {
    std::optional<std::string> words;
    if (prepared != nullptr && !prepared->can_transcode) {
        words = prepared->refusal;  // copied before the lock: it may throw
    }
    std::lock_guard lock(mutex_);
    words_ = std::move(words);
}

std::optional<std::string> refusal_record::last() const {
    std::lock_guard lock(mutex_);
    return words_;
}

void refusal_record::forget() {
    std::lock_guard lock(mutex_);
    words_.reset();
}

std::shared_ptr<refusal_record> calling_thread_refusals() {
    // Kept past the thread's end by the prepares it started that are still running.
    thread_local std::shared_ptr<refusal_record> record = std::make_shared<refusal_record>();
    return record;
}

}  // namespace zorbic::standin

using namespace zorbic::standin;

INT32 standin_last_refusal(char* text, UINT32 capacity) {
    try {
        const std::optional<std::string> words = calling_thread_refusals()->last();
        if (!words) {
            return -1;
        }
        if (text != nullptr) {
            std::memcpy(text, words->data(), std::min<std::size_t>(capacity, words->size()));
        }
        return static_cast<INT32>(std::min<std::size_t>(words->size(), 0x7FFFFFFF));
    } catch (const std::bad_alloc&) {
        return -1;  // out of memory: as if no words were kept
    }
}

void standin_forget_refusal() {
    try {
        calling_thread_refusals()->forget();
    } catch (const std::bad_alloc&) {
        // The record can't be made: there are no words to forget.
    }
}
