// What keeps a run's output a function of its job alone (the source, the profile, the
// transcoder's settings) and of the CPUs the process may use: never of timing, load, other runs
// in progress, or what the process did before.
//
// - Thread counts. x264's output depends on how many frame threads it has, so no encoder's
//   count may follow the load or the runs in progress. Every encoder takes the libraries'
//   automatic count, which they work out from the CPUs in the process's affinity mask (x264
//   and libavutil both ask sched_getaffinity), the same count the ffmpeg tool gets on the same
//   CPUs, so the output stays the tool's. Runs side by side share the CPUs as separate tool
//   processes would. Decoders take the automatic count too, but damaged input makes a
//   frame-threaded decoder's pictures depend on timing: see ffmpeg_repeatable_decoding.h.
// - Memory. x264 reads some of the memory it allocates before writing it (its macroblock-tree
//   rate control with B-frames reads a buffer it has not filled): in a fresh process that memory
//   is the system's zeroed pages, later it is whatever the process freed there, so the same job
//   gave other bytes after other work (with MALLOC_PERTURB_ set, at every run). When the engine
//   loads, x264's import of memalign is pointed at one that zeroes the block, as fresh pages
//   would be. Only x264's blocks pay for the fill: a fill of every block of the process (the
//   C library's M_PERTURB) cost a tenth of the throughput of eight runs side by side. Under a
//   sanitizer, whose allocator the slot then reaches, the fill is the same.
// Concurrency: any thread.
#pragma once

namespace zorbic::standin::ffmpeg {

// The thread count for an encoder: 0, the libraries' automatic count (see above).
constexpr int codec_thread_count() noexcept { return 0; }

// From now on, the blocks x264 allocates start zeroed; the count of its import slots pointed
// (0 where there is no such slot to point: another C library, or no shared libx264). Once, when
// the engine loads and before any encoder is opened; any thread.
int make_allocations_repeatable() noexcept;

// While one lives, the blocks x264 allocates on the calling thread (its pictures, made as it
// encodes) come through a function of their own, x264_picture_memalign, which the leak check's
// suppressions name. x264 can lose one of those pictures: its lookahead thread and the thread
// that encodes release the same picture with an unsynchronised reference count (libx264 164),
// a leak the engine can neither cause nor mend. What x264 allocates when an encoder opens (the
// encoder itself) still comes through the plain function, so an encoder the engine failed to
// free is still reported. Where the import slot wasn't pointed, it changes nothing. The thread
// that calls the encoder, around those calls; nests.
class x264_encoding_scope {
  public:
    x264_encoding_scope() noexcept;
    ~x264_encoding_scope();
    x264_encoding_scope(const x264_encoding_scope&) = delete;
    x264_encoding_scope& operator=(const x264_encoding_scope&) = delete;

  private:
    const void* outer_;  // the thread's state before this one
};

}  // namespace zorbic::standin::ffmpeg
