// What keeps a run's output a function of its job alone (the source, the profile, the
// transcoder's settings) and of the CPUs the process may use: never of timing, load, other runs
// in progress, or what the process did before.
//
// - Thread counts. x264's output depends on how many frame threads it has, so no codec's count
//   may follow the load or the runs in progress. Every codec takes the libraries' automatic
//   count, which they work out from the CPUs in the process's affinity mask (x264 and libavutil
//   both ask sched_getaffinity), the same count the ffmpeg tool gets on the same CPUs, so the
//   output stays the tool's. Runs side by side share the CPUs as separate tool processes would.
// - Memory. x264 reads some of the memory it allocates before writing it (its macroblock-tree
//   rate control with B-frames reads a buffer it has not filled): in a fresh process that memory
//   is the system's zeroed pages, later it is whatever the process freed there, so the same job
//   gave other bytes after other work (with MALLOC_PERTURB_ set, at every run). From the
//   engine's load on, the C library fills every block it hands out with zeros (and a block
//   given back with 0xff), as fresh pages would be. Under a sanitizer, whose allocator ignores
//   this, scripts/sanitize asks it for the same fill.
//
// Concurrency: any thread.
#pragma once

namespace zorbic::standin::ffmpeg {

// The thread count for a decoder or encoder: 0, the libraries' automatic count (see above).
constexpr int codec_thread_count() noexcept { return 0; }

// From now on, blocks the C library hands out start zeroed. Once, when the engine loads; any
// thread.
void make_allocations_repeatable() noexcept;

}  // namespace zorbic::standin::ffmpeg
