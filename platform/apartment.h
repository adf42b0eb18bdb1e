// Whether the calling thread lives in a single-threaded apartment, where blocking is refused.
//
//   bool in_single_threaded_apartment() noexcept;   // calling thread; any thread may ask
//
// True for an STA or the main STA whatever the qualifier, and for a neutral apartment entered
// from an STA or the main STA; false for every other apartment, and when the thread's apartment
// can't be queried (a thread with no apartment may block).
#pragma once

#include "platform/abi/win32.h"

namespace zorbic {

bool in_single_threaded_apartment() noexcept;

}  // namespace zorbic
