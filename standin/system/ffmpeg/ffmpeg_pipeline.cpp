// Running a prepared FFmpeg transcode (see ffmpeg_plan.h): the reading thread and the wiring of
// the run's components, after FFmpeg's own command-line tool (one component per file):
//   ffmpeg_queue.h          the bounded queues between threads, which carry both ends' finish
//   ffmpeg_stream_worker.h  one re-encoded stream: decoder, filters, encoder (threads of its own)
//   ffmpeg_muxer.h          the destination's container behind the mux lock
//   ffmpeg_run_control.h    cancellation and the first failure, which ends every other thread
//   ffmpeg_source_damage.h  far timestamps mended, impossible packet sizes named
//
// Life cycle of one run; the calling pool thread is the reading thread:
//   0. claim the destination as the file's one writer (a run is refused, leaving the file as
//      it is, while another run or stream writes it; ffmpeg_io.h's writing_claim);
//   1. open: take the source as the prepare opened and probed it (the plan's first run), or
//      open it anew; make the muxer (which empties the destination); set up each planned
//      stream: a copied stream gets an output stream with the source's parameters, a
//      re-encoded one a stream worker (its decoder and encoder opened now, from the plan: the
//      filters guarantee the encoder's input); write the container header.
//   2. start each worker's threads; seek near the trim start, then read packets: each first
//      passes the engine's injection point and the cancellation check, and has its far
//      timestamps mended; copied packets are re-stamped and written by the reading thread
//      (one whose time was damaged is left out), others are sent to their stream's worker.
//      Reading stops at the end of the source, or once every stream's worker has finished its
//      queue (its filters passed the trim stop).
//   3. finish: send each worker the end of its packets (it flushes its decoder, filters and
//      encoder) and finish each copied stream; join the workers; check that every stream gave
//      something; write the trailer; commit the outcome (a cancellation requested until then
//      still cancels, after it none does); report 100.
//
// Damaged input: each worker counts what its decoder refuses (see ffmpeg_stream_worker.h). A
// decoder running frame threads that meets damage ends the run at once, and the transcode runs
// again from the start (step 1, the source opened anew) with one thread per decoder, its
// progress going on from what was reported (ffmpeg_repeatable_decoding.h).
// When the container can't give the next packet (a file cut short, a damaged index), reading
// goes on past it while the container can resync; after max_read_failures failures in a row,
// or at the end of the bytes, what was read is what the source holds. A stream the plan writes
// that gave nothing to write (nothing of it could be decoded) fails the run: the destination
// would otherwise lack a stream the profile asks for, or hold none at all. A packet the
// container can't read for want of memory whose size in the index no packet can have fails
// the run as damaged data naming the stream; a far timestamp is mended before the packet goes
// anywhere (ffmpeg_source_damage.h).
//
// Progress follows the output: the share of the time range transcoded that the packets
// written into the destination reach (the muxer's, see ffmpeg_muxer.h), reported by whichever
// thread wrote them; without a duration to go by, the share of the source's bytes read. 0
// first, then each whole percent up to 99 as it is passed, then 100 once the destination is
// complete.
//
// A cancellation or failure ends the run and empties the destination (size 0), so nothing
// half-written is left that looks like output; the source is only ever read. Timestamps are
// taken from the source's start, so audio and video keep their offset to one another.
//
// Failures: the first failure of any thread is kept by the run's control, which stops every
// queue (run_control, first failure wins); the reading thread rethrows it at its next step.
// Whatever way the run ends, its workers are stopped and joined before anything they use goes
// (transcode_run's destructor).
//
// Concurrency: one run at a time per plan (the plan's run lock). The source is used by the
// reading thread alone, each stream's codecs and filters by its worker, the container by
// whoever holds the mux lock. The decoders and encoders use threads of their own, as many as
// the libraries choose from the CPUs the process may use (see ffmpeg_determinism.h: what else
// runs never changes them, so it never changes the output), one per decoder in a run started
// again for damage; they are joined before the run returns.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "standin/system/core/injection.h"
#include "standin/system/ffmpeg/ffmpeg_muxer.h"
#include "standin/system/ffmpeg/ffmpeg_plan.h"
#include "standin/system/ffmpeg/ffmpeg_repeatable_decoding.h"
#include "standin/system/ffmpeg/ffmpeg_run_control.h"
#include "standin/system/ffmpeg/ffmpeg_source_damage.h"
#include "standin/system/ffmpeg/ffmpeg_stream_worker.h"

namespace zorbic::standin::ffmpeg {
namespace {

// How many times in a row the container may fail to give a packet before reading stops.
constexpr int max_read_failures = 32;

// One stream of the destination, as the reading thread sees it.
struct output_route {
    std::string label;  // stream_label of the source stream
    const AVStream* in = nullptr;
    AVRational in_time_base{0, 1};
    AVStream* out = nullptr;
    std::int64_t offset = 0;                // the source's start, in the input stream's time base
    std::int64_t copied = 0;                // packets copied (copied streams)
    std::unique_ptr<stream_worker> worker;  // re-encoded streams; null for copied ones
};

// What was reported of a transcode, kept across the runs it takes (a run started again reports
// nothing until it passes what the first one had).
struct reported_progress {
    std::mutex lock;  // held while progress is reported, after the mux lock
    double percent = -1;
};

class transcode_run {
  public:
    // `threads`: how the decoders run; `reported` outlives the run.
    transcode_run(const transcode_plan& plan, const progress_context<double>& context,
                  decoder_threads threads, reported_progress& reported)
        : plan_(plan),
          context_(context),
          threads_(threads),
          reported_(reported),
          control_(context, [this] { stop_workers(); }) {}

    ~transcode_run() { join_workers(); }
    transcode_run(const transcode_run&) = delete;
    transcode_run& operator=(const transcode_run&) = delete;

    void run() {
        open();
        start_workers();
        read_all();
        finish();
        // The destination is complete: from here a Cancel can't make the action end Canceled
        // over a whole file (one that came first empties it, as any cancellation does).
        if (!context_.commit()) {
            throw cancelled{};
        }
        report(100.0);
    }

  private:
    // ---- set-up ---------------------------------------------------------------------------
    void open() {
        std::string why;
        if (plan_.probed.format) {
            // The first run reads on from where the prepare's probe left the source (the
            // packets the probe read are still buffered in it); later runs open it anew.
            input_ = std::move(plan_.probed);
        } else if (!open_media(plan_.source, &input_, &why)) {
            if (FAILED(input_.io->failure())) {
                throw media_failure(input_.io->failure(), "reading the source failed");
            }
            throw media_failure(invalid_data, why);
        }
        AVFormatContext* in = input_.format.get();
        if (in->start_time != AV_NOPTS_VALUE) {
            start_offset_us_ = in->start_time;
        }
        UINT64 size = 0;
        if (SUCCEEDED(plan_.source.stream->GetSize(&size))) {
            source_size_ = static_cast<std::int64_t>(size);
        }
        timestamps_ = std::make_unique<timestamp_mender>(in);

        mux_ = std::make_unique<muxer>(plan_, [this](double percent) { report(percent); });
        if (plan_.video) {
            add_stream(AVMEDIA_TYPE_VIDEO, plan_.video->source_index, plan_.video->copy);
        }
        if (plan_.audio) {
            add_stream(AVMEDIA_TYPE_AUDIO, plan_.audio->source_index, plan_.audio->copy);
        }
        mux_->write_header();
    }

    void add_stream(AVMediaType type, int index, bool copy) {
        AVFormatContext* in = input_.format.get();
        if (index < 0 || index >= static_cast<int>(in->nb_streams) ||
            in->streams[index]->codecpar->codec_type != type) {
            throw media_failure(invalid_data, "the source changed since it was prepared");
        }
        output_route s;
        s.in = in->streams[index];
        s.in_time_base = s.in->time_base;
        s.label = stream_label(s.in);
        s.offset = av_rescale_q(start_offset_us_, AV_TIME_BASE_Q, s.in_time_base);
        s.out = mux_->add_stream(type, s.label);
        if (copy) {
            check_av(avcodec_parameters_copy(s.out->codecpar, s.in->codecpar), E_FAIL,
                     "the stream can't be copied");
            s.out->codecpar->codec_tag = 0;
            s.out->time_base = s.in_time_base;
            s.out->avg_frame_rate = s.in->avg_frame_rate;
        } else {
            s.worker = std::make_unique<stream_worker>(plan_, s.in, s.offset, s.out, *mux_,
                                                       control_, threads_);
        }
        by_source_[index] = routes_.size();
        routes_.push_back(std::move(s));
    }

    // ---- the packets ----------------------------------------------------------------------
    void read_all() {
        AVFormatContext* in = input_.format.get();
        if (plan_.range.start_us > 0) {
            // Near the start, on a key frame before it; each stream's cut drops the rest. A
            // source that can't seek is read from its start.
            (void)av_seek_frame(in, -1, start_offset_us_ + plan_.range.start_us,
                                AVSEEK_FLAG_BACKWARD);
        }
        for (;;) {
            control_.rethrow_failure();
            control_.check_cancel();
            fail_if_injected(consume_injection(engine_injection_name, "ReadPacket"));
            report(0.0);  // once: the first packet is on its way
            clear_library_error();
            const int error = av_read_frame(in, packet_.get());
            if (error == AVERROR_EOF) {
                return;
            }
            if (error < 0) {
                if (FAILED(input_.io->failure())) {
                    throw media_failure(input_.io->failure(), "reading the source failed");
                }
                if (error == AVERROR(ENOMEM)) {
                    // A size in the index no packet can have is damage, not a want of memory.
                    if (std::string why = impossible_packet_size(in, source_size_); !why.empty()) {
                        throw media_failure(invalid_data, why);
                    }
                    throw std::bad_alloc();
                }
                // Damaged or cut short: go on while the container can resync; what was read
                // before is kept either way.
                read_failure_ = "the source is truncated or corrupt after " +
                                seconds_text(last_time_s_) + ": " + library_text(error);
                if (++read_failures_ >= max_read_failures || avio_feof(in->pb) != 0) {
                    return;
                }
                continue;
            }
            read_failures_ = 0;
            const auto found = by_source_.find(packet_->stream_index);
            if (found == by_source_.end()) {
                av_packet_unref(packet_.get());
                continue;
            }
            // A packet marked corrupt goes to its decoder all the same: most decode what they
            // can of it, and refuse the rest (counted by the worker).
            output_route& s = routes_[found->second];
            const bool intact = timestamps_->mend(packet_.get());
            note_progress(s, packet_.get());
            if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 && read_failure_.empty()) {
                read_failure_ =
                    "the source is truncated or corrupt after " + seconds_text(last_time_s_);
            }
            if (!s.worker) {
                if (intact) {
                    copy_packet(s, packet_.get());
                }
                av_packet_unref(packet_.get());
            } else if (s.worker->wants_more()) {
                packet_holder packet = new_packet();
                av_packet_move_ref(packet.get(), packet_.get());
                hand_over(s, std::move(packet));
            } else {
                av_packet_unref(packet_.get());
            }
            if (all_past_stop()) {
                return;
            }
        }
    }

    // Whether every stream is re-encoded and its worker wants no more packets.
    bool all_past_stop() const {
        return std::all_of(routes_.begin(), routes_.end(), [](const output_route& s) {
            return s.worker && !s.worker->wants_more();
        });
    }

    // Sends `packet` to the worker of `s`, waiting while its queue is full; rethrows the run's
    // failure when the queue was stopped.
    void hand_over(output_route& s, packet_holder packet) {
        if (s.worker->send(std::move(packet), last_time_s_) == queue_state::stopped) {
            control_.rethrow_failure();
        }
    }

    void copy_packet(output_route& s, AVPacket* packet) {
        ++s.copied;
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= s.offset;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= s.offset;
        }
        av_packet_rescale_ts(packet, s.in_time_base, s.out->time_base);
        packet->stream_index = s.out->index;
        packet->pos = -1;
        mux_->write(packet);
    }

    // ---- the workers ------------------------------------------------------------------------
    void start_workers() {
        for (output_route& s : routes_) {
            if (s.worker) {
                s.worker->start();
            }
        }
    }

    // Any thread (the run's control calls it at a failure).
    void stop_workers() noexcept {
        for (output_route& s : routes_) {
            if (s.worker) {
                s.worker->stop();
            }
        }
    }

    void wait_for_workers() noexcept {
        for (output_route& s : routes_) {
            if (s.worker) {
                s.worker->join();
            }
        }
    }

    // Stops the workers and waits for them (reading thread; every path out of the run).
    void join_workers() noexcept {
        stop_workers();
        wait_for_workers();
    }

    // ---- the end --------------------------------------------------------------------------
    void finish() {
        for (output_route& s : routes_) {
            if (s.worker) {
                s.worker->send_finish();
            } else {
                mux_->finish_stream(s.out->index);
            }
        }
        wait_for_workers();
        control_.rethrow_failure();
        control_.check_cancel();
        for (const output_route& s : routes_) {
            if (mux_->written(s.out->index) == 0) {
                throw media_failure(invalid_data, nothing_from(s));
            }
        }
        mux_->write_trailer();
    }

    // Why `s` gave nothing to write, in words.
    std::string nothing_from(const output_route& s) const {
        std::string why = s.label + " gave nothing that can be written";
        decode_counts counts;
        if (s.worker) {
            counts = s.worker->counts();
        } else {
            counts.packets = s.copied;
        }
        if (counts.packets == 0) {
            why += ": the source holds no packet of it";
        } else if (counts.refused > 0) {
            why += ": its decoder refused " + std::to_string(counts.refused) + " of " +
                   std::to_string(counts.packets) + " packets (the last " + counts.last_refusal +
                   ")";
        } else if (counts.frames == 0) {
            why +=
                ": its decoder made nothing of its " + std::to_string(counts.packets) + " packets";
            if (!counts.decoder_said.empty()) {
                why += " (" + counts.decoder_said + ")";
            }
        } else if (s.worker && counts.filtered == 0 && plan_.range.trimmed()) {
            why += ": none of its " + std::to_string(counts.frames) +
                   " decoded frames lies in the time range transcoded";
        } else if (s.worker && counts.filtered == 0) {
            why += ": its filters made nothing of its " + std::to_string(counts.frames) +
                   " decoded frames";
            if (counts.sample_rate > 0 && counts.sample_rate != plan_.audio->sample_rate) {
                // The resampler gives nothing for an input shorter than its filter.
                why += " (" + std::to_string(counts.samples) + " samples at " +
                       std::to_string(counts.sample_rate) +
                       " Hz, too few for the resampler to make any at " +
                       std::to_string(plan_.audio->sample_rate) + " Hz)";
            }
        } else if (s.worker) {
            why += ": its encoder made nothing of the " + std::to_string(counts.filtered) +
                   " frames filtered";
        }
        if (!read_failure_.empty()) {
            why += "; " + read_failure_;
        }
        return why;
    }

    // ---- progress ---------------------------------------------------------------------------
    // Notes how far reading has come at `packet` (the time descriptions name), and without a
    // duration to go by, reports the share of the source's bytes read.
    void note_progress(const output_route& s, const AVPacket* packet) {
        // Decoding order: presentation times jump ahead at reordered frames.
        const std::int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (ts != AV_NOPTS_VALUE) {
            const double t = static_cast<double>(ts - s.offset) * av_q2d(s.in_time_base);
            last_time_s_ = std::max(last_time_s_, t);
        }
        if (!mux_->measures_progress() && source_size_ > 0) {
            const double share =
                static_cast<double>(input_.io->position()) / static_cast<double>(source_size_);
            report(std::clamp(std::floor(share * 100.0), 0.0, 99.0));
        }
    }

    // Reports `percent` when it is above what was reported so far. Any thread of the run (the
    // muxer's calls come with the mux lock held).
    void report(double percent) noexcept {
        std::lock_guard lock(reported_.lock);
        if (percent > reported_.percent) {
            reported_.percent = percent;
            context_.report_progress(percent);
        }
    }

    const transcode_plan& plan_;
    const progress_context<double>& context_;
    decoder_threads threads_;
    reported_progress& reported_;
    run_control control_;
    opened_input input_;
    std::unique_ptr<timestamp_mender> timestamps_;  // of input_
    std::unique_ptr<muxer> mux_;
    std::vector<output_route> routes_;      // fixed once the workers start; before mux_ goes
    std::map<int, std::size_t> by_source_;  // source stream index -> routes_ index
    packet_holder packet_ = new_packet();
    std::int64_t start_offset_us_ = 0;
    std::int64_t source_size_ = 0;
    double last_time_s_ = 0;
    int read_failures_ = 0;     // the container's failures to give a packet, in a row
    std::string read_failure_;  // the last of them, in words ("" when none)
};

}  // namespace

HRESULT run_transcode(const transcode_plan& plan, const progress_context<double>& context) {
    std::lock_guard lock(plan.run_lock);
    // Refused while another writer has the file: what that one writes stays as it is.
    const writing_claim claim(plan.destination);
    if (FAILED(claim.code())) {
        return claim.refusal();
    }
    quiet_library_log();
    HRESULT code = S_OK;
    try {
        reported_progress reported;
        try {
            transcode_run run(plan, context, decoder_threads::libraries, reported);
            run.run();
            return S_OK;
        } catch (const unrepeatable_decoding&) {
            // A frame-threaded decoder met damage: from the start again, one thread each, so
            // that the pictures are the same on every run (ffmpeg_repeatable_decoding.h).
        }
        transcode_run again(plan, context, decoder_threads::one, reported);
        again.run();
        return S_OK;
    } catch (const cancelled&) {
        code = E_ABORT;
    } catch (const originated_failure& failure) {
        code = failure.code();
    } catch (const media_failure& failure) {
        code = originate(failure.code(), failure.what());
    } catch (const std::bad_alloc&) {
        code = E_OUTOFMEMORY;
    }
    // The run's objects are gone (nothing writes any more): leave no partial output behind.
    // Keep the thread's error information: emptying the destination must not replace it. An
    // out-of-memory failure goes without any: what a caller raises for that code (a bare
    // out-of-memory error) never takes the thread's information, so it would stay alive with
    // every thread that asked for the action's results.
    ref<IRestrictedErrorInfo> info;
    GetRestrictedErrorInfo(info.put());
    if (code == E_OUTOFMEMORY) {
        info.reset();
    }
    (void)plan.destination.stream->SetSize(0);
    SetRestrictedErrorInfo(info.get());
    return code;
}

}  // namespace zorbic::standin::ffmpeg
