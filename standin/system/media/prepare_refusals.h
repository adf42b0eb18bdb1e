// The words of refused prepares, kept for the control surface (standin_last_refusal): every
// thread that starts prepares has a record of the last one of them to finish, refused (with
// the engine's words) or not. The platform itself answers a refusal with the reason alone.
//
// Concurrency: a prepare's work (a pool thread) notes its outcome in the record of the thread
// that started the prepare, which it keeps alive meanwhile; the record's lock is held for each
// note and read, never across a call out.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "standin/system/media/transcode_engine.h"

namespace zorbic::standin {

class refusal_record {
  public:
    // The outcome of a prepare: refused (`prepared` says why) or not (it can transcode, or the
    // prepare failed: null). Any thread.
    void note(const prepared_transcode* prepared);
    // The words of the last prepare noted, if it was refused. Any thread.
    std::optional<std::string> last() const;
    void forget();

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> words_;  // lock held
};

// The calling thread's record, made on its first use; a prepare's work keeps it to note in.
std::shared_ptr<refusal_record> calling_thread_refusals();

}  // namespace zorbic::standin
