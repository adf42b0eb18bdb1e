// The tag pair that every owning holder (com_ptr, hstring, py::pyobj_handle) takes when it is
// given a raw reference, so that each transfer says what it does:
//
//   holder(raw, steal)    the holder takes over the caller's reference (no AddRef / Py_INCREF)
//   holder(raw, borrow)   the holder adds a reference of its own; the caller keeps its one
//
// Handing a reference back out of a holder is the holder's own affair: its header says which
// member does it (detach for the platform holders, release for the Python one).
#pragma once

namespace zorbic {

struct steal_t {
    explicit constexpr steal_t() = default;
};
inline constexpr steal_t steal{};
struct borrow_t {
    explicit constexpr borrow_t() = default;
};
inline constexpr borrow_t borrow{};

}  // namespace zorbic
