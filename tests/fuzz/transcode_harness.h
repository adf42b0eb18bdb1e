// The fuzz harness: one input through the stand-in system's transcoder, on the stream path
// (memory streams, PrepareStreamTranscodeAsync) and the file path (host files,
// PrepareFileTranscodeAsync), checked for what damaged media must never do. libFuzzer's entry
// (transcode_fuzz.cpp) and the standalone driver (standalone_main.cpp) both call it.
//
// What is checked, for every run:
//   - it ends: within a hang guard that grows with the source's length (generous: only a run
//     that goes on and on trips it), and a cancel asked part-way ends it within a bound too;
//   - the status matches the destination: Completed with a non-empty output that decodes
//     without error and lasts no longer than the source's content (within a tolerance), Error
//     with a description and an empty destination (and never for want of memory on a small
//     input: that is a damaged size believed), Canceled (only when asked) with an empty
//     destination;
//   - nothing is left alive: once the run's objects are released and the thread pool is idle,
//     the system counts as many live objects as before.
// A memory error or a crash is the sanitizers' and the engine's to report: the harness only
// keeps the process alive long enough for them to see one.
//
// Threads: initialize and check_input run on the caller's thread, one call at a time; the
// system's pool threads run the work and call the harness's handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace zorbic::fuzz {

// A check that failed. `run_going` is set when the run could not be stopped: the process
// can't go on to another input.
class fault : public std::runtime_error {
  public:
    fault(const std::string& what, bool run_going)
        : std::runtime_error(what), run_going_(run_going) {}
    bool run_going() const noexcept { return run_going_; }

  private:
    bool run_going_;
};

// Makes the calling thread an MTA member, creates the harness's scratch folder and runs a
// small valid input through every path and profile so that what the system makes once per
// process exists before the live-object count is taken. Throws fault when that fails.
// ZORBIC_FUZZ_GUARD_SCALE (a number, default 1) multiplies the hang guard, and above 1 the
// cancel's bound too, for slow builds.
void initialize();

// Runs `data` through the paths; the profile and whether (and where) the file path's run is
// cancelled part-way follow from the bytes, so an input always gets the same treatment. Throws
// fault when a check fails. ZORBIC_FUZZ_PROFILE ("mp4", "m4a", "mp3" or "wav") picks the profile
// instead, and ZORBIC_FUZZ_CANCEL=PERCENT cancels every run once its progress reaches PERCENT
// (0: none), for a reproduction. `trace` (may be null) receives one line per run.
void check_input(const std::uint8_t* data, std::size_t size, std::string* trace);

}  // namespace zorbic::fuzz
