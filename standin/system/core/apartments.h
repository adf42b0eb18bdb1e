// Apartments as the rest of the stand-in system sees them. Any thread.
#pragma once

namespace zorbic::standin {

// Whether the calling thread is in an apartment: one of its own (CoInitializeEx) or the
// process's implicit MTA. Ignores the control surface's override of CoGetApartmentType.
bool thread_has_apartment() noexcept;

// Makes the calling thread a member of the MTA for its lifetime (pool threads).
void join_mta_for_thread_lifetime() noexcept;

}  // namespace zorbic::standin
