// Running a prepared FFmpeg transcode (see ffmpeg_plan.h).
//
// Life cycle of one run; the calling pool thread is the reading thread:
//   0. claim the destination as the file's one writer (a run is refused, leaving the file as
//      it is, while another run or stream writes it; ffmpeg_io.h's writing_claim);
//   1. take the source as the prepare opened and probed it (the plan's first run), or open it
//      anew; empty the destination; set up each planned stream: copied streams
//      get an output stream with the source's parameters, re-encoded ones a decoder (opened
//      now), an encoder (opened now, from the plan: the filters guarantee its input) and a
//      filter graph built at the stream's first decoded frame (and again if the frames change
//      shape); write the container header.
//   2. start a worker thread for each re-encoded stream; seek near the trim start, then read
//      packets: each first passes the engine's injection point and the cancellation check;
//      copied packets are re-stamped and written by the reading thread, others are handed to
//      their stream's worker through a bounded queue, which decodes, filters (rotation, trim,
//      effects, scale and pad to the frame size, frame rate, pixel format; or trim, effects,
//      resampling, sample format and channels) and encodes them, audio beside video; video is
//      encoded on a thread of its own again, fed the filtered pictures through a second bounded
//      queue, so that decoding and scaling overlap the encoder. Reading stops at the end of the
//      source, or once every stream's filters have passed the trim stop.
//   3. hand each worker the end: it flushes its decoder, filters and encoder (a video worker
//      hands its encoder the end in turn); join the workers;
//      check that every stream gave something; write the trailer; commit the outcome (a
//      cancellation requested until then still cancels, after it none does); report 100.
// Every thread that makes packets writes them through the one muxer, one at a time (the mux
// lock), in the order packet_interleaver gives them: by time, the same whatever order the
// streams' packets come in. The workers write directly instead of through one more queue and
// thread: the muxer only copies into the destination, which is quick next to encoding.
//
// Damaged input: a packet its decoder refuses is skipped and the run goes on, until more than
// half of a stream's packets (and at least damage_floor of them) have been refused; then the
// run fails, naming the stream and the decoder's complaint. When the container can't give the
// next packet (a file cut short, a damaged index), reading goes on past it while the container
// can resync; after max_read_failures failures in a row, or at the end of the bytes, what was
// read is what the source holds. A stream the plan writes that gave nothing to write (nothing of
// it could be decoded) fails the run: the destination would otherwise lack a stream the profile
// asks for, or hold none at all.
//
// Audio timestamps are derived from the samples encoded: the resampler stamps its output from
// its own sample count (filling gaps over 0.1 s with silence, dropping overlaps over 0.1 s), and
// the encoder is never given a frame that starts before the end of the one before, so sources
// whose packet times overlap (common in WMA) still give rising timestamps. The downmix is one
// for every profile: the standard coefficients (centre and surrounds at -3 dB into each side,
// LFE left out), mixed in full without the rescaling the resampler would otherwise apply for
// integer sample formats.
// Progress is the share of the source's time range (trim start to trim stop or end) that has
// been read, or of its bytes when its duration is unknown, reported at each whole percent
// (0 first, then 1 to 99 as they are passed, then 100 once the destination is complete).
//
// A cancellation or failure ends the run and empties the destination (size 0), so nothing
// half-written is left that looks like output; the source is only ever read. Timestamps are
// taken from the source's start, so audio and video keep their offset to one another.
//
// Failures: the first failure of a worker is kept and stops every queue, so neither the reading
// thread nor another worker waits on it; the reading thread rethrows it at its next step, and the
// run ends with it as it would have on one thread. Whatever way the run ends, its workers are
// stopped and joined before anything they use goes (transcode_run's destructor).
//
// Concurrency: one run at a time per plan (the plan's run lock). Each stream's decoder, filters
// and encoder are used by its worker alone once it starts; the muxer by whoever holds the mux
// lock; the source by the reading thread. The decoders and encoders use threads of their own,
// as many as the libraries choose from the CPUs the process may use (see ffmpeg_determinism.h: what
// else runs never changes them, so it never changes the output); they are joined before the run
// returns.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "standin/system/core/injection.h"
#include "standin/system/ffmpeg/ffmpeg_determinism.h"
#include "standin/system/ffmpeg/ffmpeg_filters.h"
#include "standin/system/ffmpeg/ffmpeg_interleave.h"
#include "standin/system/ffmpeg/ffmpeg_plan.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zorbic::standin::media {
namespace {

struct cancelled {};  // thrown when the run sees cancellation

// A failure whose restricted description is already the thread's (an injected failure).
class originated_failure : public media_failure {
  public:
    explicit originated_failure(HRESULT code) : media_failure(code, "") {}
};

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

std::string rational(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

// How many refused packets a stream may have before the share of them counts.
constexpr std::int64_t damage_floor = 16;
// How many times in a row the container may fail to give a packet before reading stops.
constexpr int max_read_failures = 32;

std::string layout_text(const AVChannelLayout& layout) {
    AVChannelLayout known{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0) {
        av_channel_layout_default(&known, layout.nb_channels > 0 ? layout.nb_channels : 2);
    } else if (av_channel_layout_copy(&known, &layout) < 0) {
        throw std::bad_alloc();
    }
    char text[128] = {};
    av_channel_layout_describe(&known, text, sizeof text);
    av_channel_layout_uninit(&known);
    return text;
}

std::string kind_name(AVMediaType type) { return type == AVMEDIA_TYPE_VIDEO ? "video" : "audio"; }

// "the source's audio (stream 1, aac)": how descriptions name a source stream.
std::string stream_label(const AVStream* stream) {
    return "the source's " + kind_name(stream->codecpar->codec_type) + " (stream " +
           std::to_string(stream->index) + ", " + avcodec_get_name(stream->codecpar->codec_id) +
           ")";
}

// What the libraries said about the failure `error`: their last logged message, else the
// code's text.
std::string library_text(int error) {
    const std::string logged = last_library_error();
    return logged.empty() ? av_error_text(error) : logged;
}

// ---- the queues between the reading thread and the stream workers ---------------------------

// How many packets the reading thread may be ahead of a stream's worker.
constexpr std::size_t packet_queue_capacity = 64;
// How many filtered pictures a video stream's decoding worker may be ahead of its encoder.
constexpr std::size_t frame_queue_capacity = 8;

// A packet read for a stream (null: the end of the source), and how far reading had come then
// (the time that descriptions of refusals name).
struct queued_packet {
    packet_holder packet;
    double read_s = 0;
};

// A filtered picture for a video stream's encoder (null: the end of the stream).
struct queued_frame {
    frame_holder frame;
};

// A bounded queue from one thread to another (the reading thread to a stream's worker, a video
// stream's decoding worker to its encoder). Any thread (its own lock). Once stopped, it takes
// nothing more and gives nothing more: both sides see false. A giver that found it full is woken
// once it is down to half, not at every item taken, so that a quick giver and a slow taker
// don't wake each other at every item.
template <typename Item, std::size_t Capacity>
class bounded_queue {
  public:
    // Waits for room; false (the item dropped) once stopped.
    bool push(Item item) {
        std::unique_lock lock(lock_);
        if (!stopped_ && items_.size() >= Capacity) {
            giver_waiting_ = true;
            room_.wait(lock, [this] { return stopped_ || items_.size() <= Capacity / 2; });
            giver_waiting_ = false;
        }
        if (stopped_) {
            return false;
        }
        items_.push_back(std::move(item));
        const bool wake = taker_waiting_;
        lock.unlock();
        if (wake) {
            ready_.notify_one();
        }
        return true;
    }

    // Waits for an item; false once stopped.
    bool pop(Item* item) {
        std::unique_lock lock(lock_);
        if (!stopped_ && items_.empty()) {
            taker_waiting_ = true;
            ready_.wait(lock, [this] { return stopped_ || !items_.empty(); });
            taker_waiting_ = false;
        }
        if (stopped_) {
            return false;
        }
        *item = std::move(items_.front());
        items_.pop_front();
        const bool wake = giver_waiting_ && items_.size() <= Capacity / 2;
        lock.unlock();
        if (wake) {
            room_.notify_one();
        }
        return true;
    }

    void stop() noexcept {
        {
            std::lock_guard lock(lock_);
            stopped_ = true;
        }
        room_.notify_all();
        ready_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable room_;   // the giving thread waits here
    std::condition_variable ready_;  // the taking thread waits here
    std::deque<Item> items_;
    bool stopped_ = false;
    bool giver_waiting_ = false;  // in push, for room
    bool taker_waiting_ = false;  // in pop, for an item
};

using packet_queue = bounded_queue<queued_packet, packet_queue_capacity>;
using frame_queue = bounded_queue<queued_frame, frame_queue_capacity>;

// Thrown on a worker when its queue was stopped under it: another thread failed, or the run is
// ending; the worker just ends.
struct queue_stopped {};

// The workers of a re-encoded stream: the queue and thread that decode and filter (and for
// audio encode), whether its filters have passed the trim stop (set by that worker, read by the
// reading thread), and for video the queue and thread that encode.
struct stream_lane {
    packet_queue queue;
    std::atomic<bool> past_stop{false};
    std::thread thread;  // joined by transcode_run before anything it uses goes
    frame_queue frames;  // video: the decoding worker to the encoder
    std::thread encoder_thread;
};

// A filter graph's text: the source's arguments and the chain of filters.
struct chain_text {
    std::string source_args;
    std::string filters;
};

// One stream of the destination and everything that feeds it.
struct output_stream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string label;  // stream_label of the source stream
    const AVStream* in = nullptr;
    AVRational in_time_base{0, 1};  // of `in`, kept apart from what the reading thread touches
    AVStream* out = nullptr;
    bool copy = false;
    std::int64_t offset = 0;  // the source's start, in the input stream's time base
    codec_holder decoder;
    codec_holder encoder;
    std::unique_ptr<filter_graph> graph;
    // What the graph was built for.
    int built_width = 0, built_height = 0, built_format = -1, built_rate = 0;
    std::string built_layout;
    bool graph_done = false;          // the filters will give no more frames (past the trim stop)
    std::int64_t end_pts = 0;         // end of the latest frame decoded, input time base
    std::int64_t frame_duration = 1;  // of one source video frame, input time base
    std::int64_t next_audio_pts = AV_NOPTS_VALUE;  // end of the last audio frame encoded
    std::vector<std::string> effects;
    // Accounting for damaged input.
    std::int64_t packets = 0;  // given to the decoder (or copied)
    std::int64_t refused = 0;  // of those, refused by the decoder
    std::int64_t frames = 0;   // decoded
    std::int64_t written = 0;  // packets written to the destination
    std::string last_refusal;  // "at 0.418 s: <the decoder's words>"
    std::string decoder_said;  // the last error the decoder logged, even without refusing
    double read_s = 0;         // how far reading had come at the packet being decoded
    // The worker's own packet and frames (re-encoded streams).
    packet_holder encoded;
    frame_holder decoded;
    frame_holder filtered;
    std::unique_ptr<stream_lane> lane;  // re-encoded streams; null for copied ones
};

class transcode_run {
  public:
    transcode_run(const transcode_plan& plan, const progress_context<double>& context)
        : plan_(plan), context_(context) {}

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

        if (const HRESULT hr = plan_.destination.stream->SetSize(0); FAILED(hr)) {
            throw media_failure(hr, "the destination can't be emptied");
        }
        writer_ =
            std::make_unique<stream_io>(plan_.destination.stream, stream_io::direction::write);
        AVFormatContext* out = nullptr;
        check_av(avformat_alloc_output_context2(&out, plan_.muxer, nullptr, nullptr), E_FAIL,
                 "the container can't be made");
        output_.reset(out);
        out->pb = writer_->context();
        out->flags |= AVFMT_FLAG_CUSTOM_IO;

        if (plan_.video) {
            add_stream(AVMEDIA_TYPE_VIDEO, plan_.video->source_index, plan_.video->copy,
                       plan_.video->effects);
        }
        if (plan_.audio) {
            add_stream(AVMEDIA_TYPE_AUDIO, plan_.audio->source_index, plan_.audio->copy,
                       plan_.audio->effects);
        }
        clear_library_error();
        if (const int error = avformat_write_header(out, nullptr); error < 0) {
            fail_write(error, "the container's header can't be written");
        }
        interleaver_ = std::make_unique<packet_interleaver>(out);
    }

    void add_stream(AVMediaType type, int index, bool copy, const std::vector<std::string>& fx) {
        AVFormatContext* in = input_.format.get();
        if (index < 0 || index >= static_cast<int>(in->nb_streams) ||
            in->streams[index]->codecpar->codec_type != type) {
            throw media_failure(invalid_data, "the source changed since it was prepared");
        }
        output_stream s;
        s.type = type;
        s.in = in->streams[index];
        s.in_time_base = s.in->time_base;
        s.label = stream_label(s.in);
        s.copy = copy;
        s.offset = av_rescale_q(start_offset_us_, AV_TIME_BASE_Q, s.in_time_base);
        s.effects = fx;
        s.out = avformat_new_stream(output_.get(), nullptr);
        if (s.out == nullptr) {
            throw std::bad_alloc();
        }
        if (copy) {
            check_av(avcodec_parameters_copy(s.out->codecpar, s.in->codecpar), E_FAIL,
                     "the stream can't be copied");
            s.out->codecpar->codec_tag = 0;
            s.out->time_base = s.in_time_base;
            s.out->avg_frame_rate = s.in->avg_frame_rate;
        } else {
            AVRational rate = s.in->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) {
                rate = s.in->r_frame_rate;
            }
            if (rate.num > 0 && rate.den > 0) {
                s.frame_duration =
                    std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), s.in_time_base));
            }
            s.encoded = new_packet();
            s.decoded = new_frame();
            s.filtered = new_frame();
            s.lane = std::make_unique<stream_lane>();
            open_decoder(s);
            if (type == AVMEDIA_TYPE_VIDEO) {
                open_video_encoder(s);
            } else {
                open_audio_encoder(s);
            }
            check_av(avcodec_parameters_from_context(s.out->codecpar, s.encoder.get()), E_FAIL,
                     "the encoder's parameters can't be read");
            s.out->time_base = s.encoder->time_base;
        }
        by_source_[index] = streams_.size();
        streams_.push_back(std::move(s));
    }

    void open_decoder(output_stream& s) {
        const AVCodec* codec = avcodec_find_decoder(s.in->codecpar->codec_id);
        if (codec == nullptr) {
            throw media_failure(invalid_data, "no decoder for " + s.label + " any more");
        }
        s.decoder.reset(avcodec_alloc_context3(codec));
        if (!s.decoder) {
            throw std::bad_alloc();
        }
        check_av(avcodec_parameters_to_context(s.decoder.get(), s.in->codecpar), E_FAIL,
                 "the decoder of " + s.label + " can't be set up");
        s.decoder->pkt_timebase = s.in_time_base;
        s.decoder->thread_count = codec_thread_count();
        clear_library_error();
        check_av(avcodec_open2(s.decoder.get(), codec, nullptr), invalid_data,
                 "the decoder of " + s.label + " can't be opened");
    }

    AVCodecContext* new_encoder(output_stream& s, const AVCodec* codec) {
        s.encoder.reset(avcodec_alloc_context3(codec));
        if (!s.encoder) {
            throw std::bad_alloc();
        }
        s.encoder->thread_count = codec_thread_count();
        if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        return s.encoder.get();
    }

    void open_video_encoder(output_stream& s) {
        const video_plan& v = *plan_.video;
        AVCodecContext* enc = new_encoder(s, v.encoder);
        enc->width = v.width;
        enc->height = v.height;
        enc->pix_fmt = v.pixel_format;
        enc->sample_aspect_ratio = AVRational{1, 1};
        enc->framerate = v.frame_rate;
        enc->time_base = av_inv_q(v.frame_rate);
        enc->bit_rate = v.bitrate;
        clear_library_error();
        check_av(avcodec_open2(enc, v.encoder, nullptr), E_FAIL,
                 std::string("the video encoder ") + v.encoder->name + " can't be opened");
        s.out->avg_frame_rate = v.frame_rate;
    }

    void open_audio_encoder(output_stream& s) {
        const audio_plan& a = *plan_.audio;
        AVCodecContext* enc = new_encoder(s, a.encoder);
        enc->sample_rate = a.sample_rate;
        enc->sample_fmt = a.sample_format;
        av_channel_layout_default(&enc->ch_layout, a.channels);
        enc->bit_rate = a.bitrate;
        enc->time_base = AVRational{1, a.sample_rate};
        clear_library_error();
        check_av(avcodec_open2(enc, a.encoder, nullptr), E_FAIL,
                 std::string("the audio encoder ") + a.encoder->name + " can't be opened");
    }

    // The video chain, for frames like `frame`: the source's rotation, the effects, then the
    // picture fitted within the frame size (its shown aspect kept, even sides, centred on
    // black), square pixels, the frame rate and the encoder's pixel format. Video is cut by frames
    // in decode().
    chain_text video_chain(const output_stream& s, const AVFrame* frame) const {
        const video_plan& v = *plan_.video;
        const AVRational sar =
            frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
        chain_text text;
        text.source_args =
            "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
            ":pix_fmt=" + std::to_string(frame->format) + ":time_base=" + rational(s.in_time_base) +
            ":pixel_aspect=" + rational(sar);
        text.filters = "null";
        for (const std::string& turn : v.rotation) {
            text.filters += "," + turn;
        }
        for (const std::string& effect : s.effects) {
            text.filters += "," + effect;
        }
        // Fitted by the shape the picture is shown with (its display aspect, after the turn),
        // not by its count of pixels: a picture of non-square pixels keeps its proportions.
        const std::string w = std::to_string(v.width);
        const std::string h = std::to_string(v.height);
        const char* flags = v.scaler_flags == SWS_LANCZOS ? "lanczos" : "bilinear";
        // Even sides, rounded down (the small term keeps an exact fit from losing 2 pixels to
        // the rounding of the aspect).
        text.filters += ",scale=w='min(" + w + ",2*trunc(" + h + "*dar/2+0.001))':h='min(" + h +
                        ",2*trunc(" + w + "/dar/2+0.001))':flags=" + flags + ",pad=" + w + ":" + h +
                        ":(ow-iw)/2:(oh-ih)/2,setsar=1,fps=" + rational(v.frame_rate) +
                        ",format=" + av_get_pix_fmt_name(v.pixel_format);
        return text;
    }

    // The audio chain, for frames like `frame`: the trim (to the sample), the effects, then
    // resampling stamped from the samples (see the top of this file), the downmix or upmix to
    // the plan's channels and the encoder's sample format.
    chain_text audio_chain(const output_stream& s, const AVFrame* frame) const {
        const audio_plan& a = *plan_.audio;
        chain_text text;
        text.source_args = "time_base=" + rational(s.in_time_base) +
                           ":sample_rate=" + std::to_string(frame->sample_rate) + ":sample_fmt=" +
                           av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)) +
                           ":channel_layout=" + layout_text(frame->ch_layout);
        char trim[128];
        const double start = static_cast<double>(plan_.start_us) / 1e6;
        if (plan_.stop_us != 0) {
            std::snprintf(trim, sizeof trim, "atrim=start=%.6f:end=%.6f,asetpts=PTS-%.6f/TB", start,
                          static_cast<double>(plan_.stop_us) / 1e6, start);
        } else {
            std::snprintf(trim, sizeof trim, "atrim=start=%.6f,asetpts=PTS-%.6f/TB", start, start);
        }
        text.filters = trim;
        for (const std::string& effect : s.effects) {
            text.filters += "," + effect;
        }
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, a.channels);
        char layout_name[128] = {};
        av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
        av_channel_layout_uninit(&layout);
        // async=1: output stamped by samples; rematrix_maxval=1000: the same unscaled mix for
        // every sample format (the resampler would scale an integer one down to avoid clipping).
        text.filters += ",aresample=" + std::to_string(a.sample_rate) +
                        ":async=1:rematrix_maxval=1000,aformat=sample_fmts=" +
                        av_get_sample_fmt_name(a.sample_format) +
                        ":sample_rates=" + std::to_string(a.sample_rate) +
                        ":channel_layouts=" + layout_name;
        return text;
    }

    // The filters of a re-encoded stream, for frames like `frame`.
    void build_graph(output_stream& s, const AVFrame* frame) {
        s.graph.reset();
        const bool video = s.type == AVMEDIA_TYPE_VIDEO;
        const chain_text text = video ? video_chain(s, frame) : audio_chain(s, frame);
        const std::string& source_args = text.source_args;
        const std::string& chain = text.filters;
        if (video) {
            s.built_width = frame->width;
            s.built_height = frame->height;
        } else {
            s.built_layout = layout_text(frame->ch_layout);
            s.built_rate = frame->sample_rate;
        }
        s.built_format = frame->format;

        const int frame_size =
            !video && (s.encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0
                ? s.encoder->frame_size
                : 0;
        s.graph = build_filter_graph(video, source_args, chain, frame_size);
    }

    bool graph_fits(const output_stream& s, const AVFrame* frame) const {
        if (!s.graph || s.built_format != frame->format) {
            return false;
        }
        if (s.type == AVMEDIA_TYPE_VIDEO) {
            return s.built_width == frame->width && s.built_height == frame->height;
        }
        return s.built_rate == frame->sample_rate &&
               s.built_layout == layout_text(frame->ch_layout);
    }

    // ---- the packets ----------------------------------------------------------------------
    void read_all() {
        AVFormatContext* in = input_.format.get();
        if (plan_.start_us > 0) {
            // Near the start, on a key frame before it; the trim filters drop the rest. A
            // source that can't seek is read from its start.
            (void)av_seek_frame(in, -1, start_offset_us_ + plan_.start_us, AVSEEK_FLAG_BACKWARD);
        }
        for (;;) {
            rethrow_worker_failure();
            check_cancel();
            if (const HRESULT hr = consume_injection(engine_injection_name, "ReadPacket");
                FAILED(hr)) {
                throw originated_failure(hr);
            }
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
                    throw std::bad_alloc();
                }
                // Damaged or cut short: go on while the container can resync; what was read
                // before is kept either way.
                read_failure_ = "the source is truncated or corrupt after " +
                                seconds(last_time_s_) + ": " + library_text(error);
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
            // can of it, and refuse the rest (counted in decode()).
            output_stream& s = streams_[found->second];
            note_progress(s, packet_.get());
            if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 && read_failure_.empty()) {
                read_failure_ = "the source is truncated or corrupt after " + seconds(last_time_s_);
            }
            if (s.copy) {
                copy_packet(s, packet_.get());
                av_packet_unref(packet_.get());
            } else if (!s.lane->past_stop.load(std::memory_order_acquire)) {
                queued_packet item{new_packet(), last_time_s_};
                av_packet_move_ref(item.packet.get(), packet_.get());
                hand_over(s, std::move(item));
            } else {
                av_packet_unref(packet_.get());
            }
            if (all_past_stop()) {
                return;
            }
        }
    }

    bool all_past_stop() const {
        return std::all_of(streams_.begin(), streams_.end(), [](const output_stream& s) {
            return !s.copy && s.lane->past_stop.load(std::memory_order_acquire);
        });
    }

    // ---- the stream workers -----------------------------------------------------------------
    // Starts a worker for each re-encoded stream (reading thread, before the first read).
    void start_workers() {
        for (output_stream& s : streams_) {
            if (s.copy) {
                continue;
            }
            try {
                s.lane->thread = std::thread([this, &s] { work(s); });
                if (s.type == AVMEDIA_TYPE_VIDEO) {
                    s.lane->encoder_thread = std::thread([this, &s] { encode_work(s); });
                }
            } catch (const std::system_error&) {
                throw media_failure(E_OUTOFMEMORY, "the transcode's threads can't be started");
            }
        }
    }

    // Gives `item` to the worker of `s`, waiting while its queue is full; rethrows a worker's
    // failure instead (reading thread).
    void hand_over(output_stream& s, queued_packet item) {
        if (!s.lane->queue.push(std::move(item))) {
            rethrow_worker_failure();
        }
    }

    // One re-encoded stream's worker (its own thread): decodes, filters and encodes the packets
    // the reading thread hands over, and at the end of the source flushes the stream. A failure
    // is kept as the run's (the first one wins) and stops every queue, so nothing waits on a
    // worker that has gone.
    void work(output_stream& s) noexcept {
        try {
            queued_packet item;
            while (s.lane->queue.pop(&item)) {
                s.read_s = item.read_s;
                if (!item.packet) {
                    flush(s);
                    return;
                }
                if (!s.graph_done) {
                    decode(s, item.packet.get());
                    if (s.graph_done) {
                        s.lane->past_stop.store(true, std::memory_order_release);
                    }
                }
                item.packet.reset();
            }
        } catch (const queue_stopped&) {
            // Another thread failed first, or the run is ending: nothing more to do.
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // A video stream's encoder (its own thread): encodes the pictures its decoding worker
    // filtered, and at their end flushes the encoder.
    void encode_work(output_stream& s) noexcept {
        try {
            queued_frame item;
            while (s.lane->frames.pop(&item)) {
                if (!item.frame) {
                    encode(s, nullptr);
                    return;
                }
                // The tests' way to hold the encoder back while the other stream goes on.
                if (const HRESULT hr = enter(engine_injection_name, "EncodeVideo"); FAILED(hr)) {
                    throw originated_failure(hr);
                }
                encode(s, item.frame.get());
                item.frame.reset();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    }

    // Passes a filtered frame on to the stream's encoder: the video encoder's own thread, or
    // here for audio (whose encoding is quick next to handing it over). Null: the end.
    void to_encoder(output_stream& s, AVFrame* frame) {
        if (s.type != AVMEDIA_TYPE_VIDEO) {
            encode(s, frame);
            return;
        }
        queued_frame item;
        if (frame != nullptr) {
            item.frame = new_frame();
            av_frame_move_ref(item.frame.get(), frame);
        }
        if (!s.lane->frames.push(std::move(item))) {
            throw queue_stopped{};
        }
    }

    // The end of a re-encoded stream: what its decoder, filters and encoder still hold.
    void flush(output_stream& s) {
        if (!s.graph_done) {
            decode(s, nullptr);
            end_graph(s);
        }
        to_encoder(s, nullptr);
    }

    // Keeps the first failure of a worker and stops every queue. Any worker thread.
    void fail(std::exception_ptr failure) noexcept {
        {
            std::lock_guard lock(failure_lock_);
            if (!worker_failure_) {
                worker_failure_ = std::move(failure);
            }
        }
        stop_workers();
    }

    void stop_workers() noexcept {
        for (output_stream& s : streams_) {
            if (s.lane) {
                s.lane->queue.stop();
                s.lane->frames.stop();
            }
        }
    }

    // Stops the workers and waits for them (reading thread; every path out of the run).
    void join_workers() noexcept {
        stop_workers();
        wait_for_workers();
    }

    void wait_for_workers() noexcept {
        for (output_stream& s : streams_) {
            if (!s.lane) {
                continue;
            }
            for (std::thread* thread : {&s.lane->thread, &s.lane->encoder_thread}) {
                if (thread->joinable()) {
                    thread->join();
                }
            }
        }
    }

    // Rethrows the first worker failure, if there was one (reading thread).
    void rethrow_worker_failure() {
        std::exception_ptr failure;
        {
            std::lock_guard lock(failure_lock_);
            failure = worker_failure_;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    void copy_packet(output_stream& s, AVPacket* packet) {
        ++s.packets;
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= s.offset;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= s.offset;
        }
        av_packet_rescale_ts(packet, s.in_time_base, s.out->time_base);
        packet->stream_index = s.out->index;
        packet->pos = -1;
        write(s, packet);
    }

    // Decodes `packet` (null: the end) and passes the frames on. What the decoder refuses is
    // counted and skipped (see the top of this file).
    void decode(output_stream& s, const AVPacket* packet) {
        clear_library_error();
        if (packet != nullptr) {
            ++s.packets;
        }
        int error = avcodec_send_packet(s.decoder.get(), packet);
        note_decoder_said(s);
        if (error < 0 && error != AVERROR_EOF) {
            refuse(s, error);
        }
        for (;;) {
            clear_library_error();
            error = avcodec_receive_frame(s.decoder.get(), s.decoded.get());
            note_decoder_said(s);
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
                return;
            }
            if (error < 0) {
                refuse(s, error);  // throws once too much was refused, so this loop ends
                continue;
            }
            ++s.frames;
            AVFrame* frame = s.decoded.get();
            frame->pts = frame->best_effort_timestamp;
            if (frame->pts != AV_NOPTS_VALUE) {
                frame->pts -= s.offset;
            }
            if (s.type == AVMEDIA_TYPE_VIDEO) {
                trim_video(s, frame);
            } else {
                if (frame->pts != AV_NOPTS_VALUE) {
                    s.end_pts = std::max(
                        s.end_pts, frame->pts + av_rescale_q(frame->nb_samples,
                                                             AVRational{1, frame->sample_rate},
                                                             s.in_time_base));
                }
                filter(s, frame);
            }
            av_frame_unref(frame);
            if (s.graph_done) {
                return;
            }
        }
    }

    // Passes on the video frames shown from the trim start to the trim stop (the one on screen
    // at the start included), re-stamped from the trim start; ends the filters at the first
    // frame at or past the stop.
    void trim_video(output_stream& s, AVFrame* frame) {
        if (frame->pts == AV_NOPTS_VALUE) {
            frame->pts = s.end_pts;  // no time of its own: right after the one before
        }
        const std::int64_t start = av_rescale_q(plan_.start_us, AV_TIME_BASE_Q, s.in_time_base);
        if (plan_.stop_us != 0 &&
            frame->pts >= av_rescale_q(plan_.stop_us, AV_TIME_BASE_Q, s.in_time_base)) {
            end_graph(s);
            s.graph_done = true;
            return;
        }
        s.end_pts = std::max(s.end_pts, frame->pts + s.frame_duration);
        if (frame->pts + s.frame_duration <= start) {
            return;  // over before the start
        }
        frame->pts = std::max<std::int64_t>(frame->pts - start, 0);  // on screen at the start
        filter(s, frame);
    }

    // Where the stream's frames end, in the filters' time: the end of its last frame, or the
    // trim stop when the stream went on past it.
    std::int64_t graph_end_pts(const output_stream& s) const {
        if (s.type != AVMEDIA_TYPE_VIDEO) {
            return s.end_pts;
        }
        std::int64_t end = s.end_pts;
        if (plan_.stop_us != 0) {
            end = std::min(end, av_rescale_q(plan_.stop_us, AV_TIME_BASE_Q, s.in_time_base));
        }
        return end - av_rescale_q(plan_.start_us, AV_TIME_BASE_Q, s.in_time_base);
    }

    static void note_decoder_said(output_stream& s) {
        if (std::string said = last_library_error(); !said.empty()) {
            s.decoder_said = std::move(said);
        }
    }

    // Counts a packet (or frame) the decoder refused; fails the run once more than half of the
    // stream's packets, and at least damage_floor, were refused.
    void refuse(output_stream& s, int error) {
        if (error == AVERROR(ENOMEM)) {
            throw std::bad_alloc();
        }
        ++s.refused;
        s.last_refusal = "at " + seconds(s.read_s) + ": " + library_text(error);
        if (s.refused >= damage_floor && s.refused * 2 > s.packets) {
            throw media_failure(invalid_data, s.label + " can't be decoded: its decoder refused " +
                                                  std::to_string(s.refused) + " of " +
                                                  std::to_string(s.packets) +
                                                  " packets (the last " + s.last_refusal + ")");
        }
    }

    void filter(output_stream& s, AVFrame* frame) {
        if (s.graph_done) {
            return;
        }
        if (!graph_fits(s, frame)) {
            if (s.graph) {
                end_graph(s);  // what the old filters hold goes out first
                if (s.graph_done) {
                    return;
                }
            }
            build_graph(s, frame);
        }
        const int error = s.graph->push(frame);
        if (error == AVERROR_EOF) {
            s.graph_done = true;
            return;
        }
        check_av(error, E_FAIL, "the filters refused a frame");
        drain_graph(s);
    }

    void end_graph(output_stream& s) {
        if (!s.graph || s.graph_done) {
            return;
        }
        const int error = s.graph->close(graph_end_pts(s));
        if (error != AVERROR_EOF) {
            check_av(error, E_FAIL, "the filters can't be ended");
        }
        drain_graph(s);
        s.graph_done = false;  // the end that drain_graph met is the one made here
        s.graph.reset();
    }

    void drain_graph(output_stream& s) {
        for (;;) {
            const int error = s.graph->pull(s.filtered.get());
            if (error == AVERROR(EAGAIN)) {
                return;
            }
            if (error == AVERROR_EOF) {
                s.graph_done = true;
                return;
            }
            check_av(error, E_FAIL, "the filters failed");
            AVFrame* frame = s.filtered.get();
            if (frame->pts != AV_NOPTS_VALUE) {
                frame->pts =
                    av_rescale_q(frame->pts, s.graph->output_time_base(), s.encoder->time_base);
            }
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            if (s.type == AVMEDIA_TYPE_AUDIO) {
                restamp_audio(s, frame);
            }
            to_encoder(s, frame);
            av_frame_unref(frame);
        }
    }

    // Never lets an audio frame start before the end of the one encoded before it (a graph
    // built anew starts its count again), nor go without a time.
    static void restamp_audio(output_stream& s, AVFrame* frame) {
        if (s.next_audio_pts != AV_NOPTS_VALUE &&
            (frame->pts == AV_NOPTS_VALUE || frame->pts < s.next_audio_pts)) {
            frame->pts = s.next_audio_pts;
        } else if (frame->pts == AV_NOPTS_VALUE) {
            frame->pts = 0;
        }
        s.next_audio_pts = frame->pts + frame->nb_samples;
    }

    // Encodes `frame` (null: the end, after which the stream gives the muxer nothing more) and
    // writes the packets.
    void encode(output_stream& s, const AVFrame* frame) {
        encode_packets(s, frame);
        if (frame == nullptr) {
            finish_stream(s);
        }
    }

    void encode_packets(output_stream& s, const AVFrame* frame) {
        clear_library_error();
        int error = avcodec_send_frame(s.encoder.get(), frame);
        if (error == AVERROR_EOF && frame == nullptr) {
            return;
        }
        check_av(error, E_FAIL, std::string("the ") + s.encoder->codec->name + " encoder failed");
        for (;;) {
            error = avcodec_receive_packet(s.encoder.get(), s.encoded.get());
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
                return;
            }
            check_av(error, E_FAIL,
                     std::string("the ") + s.encoder->codec->name + " encoder failed");
            AVPacket* packet = s.encoded.get();
            packet->stream_index = s.out->index;
            av_packet_rescale_ts(packet, s.encoder->time_base, s.out->time_base);
            write(s, packet);
            if (frame == nullptr) {
                check_cancel();  // flushing a deep encoder can take a while
            }
        }
    }

    // Any thread that makes packets (the workers, the reading thread for copies): one at a time
    // through the muxer, which interleaves them by time.
    void write(output_stream& s, AVPacket* packet) {
        std::lock_guard lock(mux_lock_);
        clear_library_error();
        ++s.written;
        if (const int error = interleaver_->add(packet); error < 0) {
            fail_write(error, "the destination can't take the " + kind_name(s.type) +
                                  " made from " + s.label);
        }
    }

    // `s` gives nothing more: the packets that waited for its next one go (its own thread, or
    // the reading thread for a copied stream).
    void finish_stream(const output_stream& s) {
        std::lock_guard lock(mux_lock_);
        clear_library_error();
        if (const int error = interleaver_->finish_stream(s.out->index); error < 0) {
            fail_write(error, "the destination can't be written");
        }
    }

    [[noreturn]] void fail_write(int error, const std::string& what) {
        if (FAILED(writer_->failure())) {
            throw media_failure(writer_->failure(), "writing the destination failed");
        }
        check_av(error, E_FAIL, what);
        throw media_failure(E_FAIL, what);
    }

    // ---- the end --------------------------------------------------------------------------
    void finish() {
        for (output_stream& s : streams_) {
            if (s.copy) {
                finish_stream(s);
            } else {
                hand_over(s, queued_packet{nullptr, last_time_s_});
            }
        }
        wait_for_workers();
        rethrow_worker_failure();
        check_cancel();
        // Packets still waiting for their turn count as written: the interleaver holds them.
        for (const output_stream& s : streams_) {
            if (s.written == 0) {
                throw media_failure(invalid_data, nothing_from(s));
            }
        }
        clear_library_error();
        if (const int error = interleaver_->flush(); error < 0) {
            fail_write(error, "the destination can't be written");
        }
        if (const int error = av_write_trailer(output_.get()); error < 0) {
            fail_write(error, "the container's trailer can't be written");
        }
        if (FAILED(writer_->failure()) || writer_->context()->error < 0) {
            fail_write(writer_->context()->error < 0 ? writer_->context()->error : AVERROR(EIO),
                       "the destination can't be written");
        }
    }

    // Why `s` gave nothing to write, in words.
    std::string nothing_from(const output_stream& s) const {
        std::string why = s.label + " gave nothing that can be written";
        if (s.packets == 0) {
            why += ": the source holds no packet of it";
        } else if (s.refused > 0) {
            why += ": its decoder refused " + std::to_string(s.refused) + " of " +
                   std::to_string(s.packets) + " packets (the last " + s.last_refusal + ")";
        } else if (s.frames == 0) {
            why += ": its decoder made nothing of its " + std::to_string(s.packets) + " packets";
            if (!s.decoder_said.empty()) {
                why += " (" + s.decoder_said + ")";
            }
        } else if (!s.copy) {
            why += ": none of its " + std::to_string(s.frames) +
                   " decoded frames lies in the time range transcoded";
        }
        if (!read_failure_.empty()) {
            why += "; " + read_failure_;
        }
        return why;
    }

    // ---- progress and cancellation -----------------------------------------------------------
    void check_cancel() const {
        if (context_.cancellation_requested()) {
            throw cancelled{};
        }
    }

    void note_progress(const output_stream& s, const AVPacket* packet) {
        std::int64_t end = plan_.duration_us;
        if (plan_.stop_us != 0 && (end == 0 || plan_.stop_us < end)) {
            end = plan_.stop_us;
        }
        double share = 0;
        if (end > plan_.start_us) {
            // Decoding order: presentation times jump ahead at reordered frames.
            const std::int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (ts == AV_NOPTS_VALUE) {
                return;
            }
            const double t = static_cast<double>(ts - s.offset) * av_q2d(s.in_time_base);
            last_time_s_ = std::max(last_time_s_, t);
            share = (t * 1e6 - static_cast<double>(plan_.start_us)) /
                    static_cast<double>(end - plan_.start_us);
        } else if (source_size_ > 0) {
            // No duration to go by: how far into the source's bytes reading has come.
            share = static_cast<double>(input_.io->position()) / static_cast<double>(source_size_);
        }
        report(std::clamp(std::floor(share * 100.0), 0.0, 99.0));
    }

    // Reports `percent` when it is above what was reported so far.
    void report(double percent) {
        if (percent > reported_) {
            reported_ = percent;
            context_.report_progress(percent);
        }
    }

    const transcode_plan& plan_;
    const progress_context<double>& context_;
    opened_input input_;
    std::unique_ptr<stream_io> writer_;  // outlives output_, which writes through it
    output_holder output_;
    std::vector<output_stream> streams_;               // fixed once the workers start
    std::unique_ptr<packet_interleaver> interleaver_;  // writes into output_ (mux_lock_)
    std::mutex mux_lock_;                              // held while a packet goes into output_
    std::mutex failure_lock_;
    std::exception_ptr worker_failure_;     // the first failure of a worker (failure_lock_)
    std::map<int, std::size_t> by_source_;  // source stream index -> streams_ index
    packet_holder packet_ = new_packet();
    std::int64_t start_offset_us_ = 0;
    std::int64_t source_size_ = 0;
    double last_time_s_ = 0;
    double reported_ = -1;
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
        transcode_run run(plan, context);
        run.run();
        return S_OK;
    } catch (const cancelled&) {
        code = E_ABORT;
    } catch (const originated_failure& failure) {
        code = failure.code();
    } catch (const media_failure& failure) {
        code = originate(failure.code(), failure.what());
    } catch (const std::bad_alloc&) {
        code = originate(E_OUTOFMEMORY, "out of memory while transcoding");
    }
    // The run's objects are gone (nothing writes any more): leave no partial output behind.
    // Keep the thread's error information: emptying the destination must not replace it.
    ref<IRestrictedErrorInfo> info;
    GetRestrictedErrorInfo(info.put());
    (void)plan.destination.stream->SetSize(0);
    SetRestrictedErrorInfo(info.get());
    return code;
}

}  // namespace zorbic::standin::media
