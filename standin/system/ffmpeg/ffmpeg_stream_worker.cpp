// One re-encoded stream of a transcode run (see ffmpeg_stream_worker.h).
//
// Audio timestamps are derived from the samples encoded: the resampler stamps its output from
// its own sample count (filling gaps over 0.1 s with silence, dropping overlaps over 0.1 s), and
// the encoder is never given a frame that starts before the end of the one before, so sources
// whose packet times overlap (common in WMA) still give rising timestamps. The downmix is one
// for every profile: the standard coefficients (centre and surrounds at -3 dB into each side,
// LFE left out), mixed in full without the rescaling the resampler would otherwise apply for
// integer sample formats.
#include "standin/system/ffmpeg/ffmpeg_stream_worker.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>

#include "standin/system/core/injection.h"
#include "standin/system/ffmpeg/ffmpeg_determinism.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zorbic::standin::ffmpeg {
namespace {

// How many refused packets a stream may have before the share of them counts.
constexpr std::int64_t damage_floor = 16;

// Whether `refused` packets of `packets` are too many (see ffmpeg_stream_worker.h).
bool too_damaged(std::int64_t refused, std::int64_t packets) {
    return refused >= damage_floor && refused * 2 > packets;
}

std::string rational(AVRational q) { return std::to_string(q.num) + "/" + std::to_string(q.den); }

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

}  // namespace

stream_worker::stream_worker(const transcode_plan& plan, const AVStream* in, std::int64_t offset,
                             AVStream* out, muxer& mux, run_control& control,
                             decoder_threads threads)
    : plan_(plan),
      mux_(mux),
      control_(control),
      type_(in->codecpar->codec_type),
      label_(stream_label(in)),
      in_(in),
      in_time_base_(in->time_base),
      out_(out),
      offset_(offset),
      // Known only when the run reads the whole stream and its container counts its packets.
      stream_packets_(!plan.range.trimmed() && in->nb_frames > 0 ? in->nb_frames : 0),
      declared_width_(in->codecpar->width),
      declared_height_(in->codecpar->height),
      declared_format_(in->codecpar->format),
      declared_rate_(in->codecpar->sample_rate),
      declared_channels_(in->codecpar->ch_layout.nb_channels),
      decoder_threads_(threads) {
    AVRational rate = in_->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) {
        rate = in_->r_frame_rate;
    }
    if (rate.num > 0 && rate.den > 0) {
        frame_duration_ = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), in_time_base_));
    }
    // No picture lasts longer than its whole stream: a rate made from damaged timestamps (a
    // picture said to last minutes) would otherwise stretch the last picture to that.
    if (in_->duration != AV_NOPTS_VALUE && in_->duration > 0) {
        frame_duration_ = std::min(frame_duration_, in_->duration);
    }
    open_decoder();
    if (type_ == AVMEDIA_TYPE_VIDEO) {
        effects_ = plan_.video->effects;
        open_video_encoder();
    } else {
        effects_ = plan_.audio->effects;
        open_audio_encoder();
    }
    check_av(avcodec_parameters_from_context(out_->codecpar, encoder_.get()), E_FAIL,
             "the encoder's parameters can't be read");
    out_->time_base = encoder_->time_base;
}

// ---- set-up -----------------------------------------------------------------------------------

void stream_worker::open_decoder() {
    const AVCodec* codec = avcodec_find_decoder(in_->codecpar->codec_id);
    if (codec == nullptr) {
        throw media_failure(invalid_data, "no decoder for " + label_ + " any more");
    }
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) {
        throw std::bad_alloc();
    }
    check_av(avcodec_parameters_to_context(decoder_.get(), in_->codecpar), E_FAIL,
             "the decoder of " + label_ + " can't be set up");
    decoder_->pkt_timebase = in_time_base_;
    decoder_->thread_count = decoder_thread_count(decoder_threads_);
    watch_decoder_log(decoder_.get(), &damage_logged_);
    clear_library_error();
    check_av(avcodec_open2(decoder_.get(), codec, nullptr), invalid_data,
             "the decoder of " + label_ + " can't be opened");
    frame_threaded_ =
        (decoder_->active_thread_type & FF_THREAD_FRAME) != 0 && decoder_->thread_count > 1;
}

AVCodecContext* stream_worker::new_encoder(const AVCodec* codec) {
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) {
        throw std::bad_alloc();
    }
    encoder_->thread_count = codec_thread_count();
    if ((mux_.container()->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return encoder_.get();
}

void stream_worker::open_video_encoder() {
    const video_plan& v = *plan_.video;
    AVCodecContext* enc = new_encoder(v.encoder);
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
    out_->avg_frame_rate = v.frame_rate;
}

void stream_worker::open_audio_encoder() {
    const audio_plan& a = *plan_.audio;
    AVCodecContext* enc = new_encoder(a.encoder);
    enc->sample_rate = a.sample_rate;
    enc->sample_fmt = a.sample_format;
    av_channel_layout_default(&enc->ch_layout, a.channels);
    enc->bit_rate = a.bitrate;
    enc->time_base = AVRational{1, a.sample_rate};
    clear_library_error();
    check_av(avcodec_open2(enc, a.encoder, nullptr), E_FAIL,
             std::string("the audio encoder ") + a.encoder->name + " can't be opened");
}

// ---- threads ----------------------------------------------------------------------------------

void stream_worker::start() {
    try {
        thread_ = std::thread([this] { work(); });
        if (type_ == AVMEDIA_TYPE_VIDEO) {
            encoder_thread_ = std::thread([this] { encode_work(); });
        }
    } catch (const std::system_error&) {
        throw media_failure(E_OUTOFMEMORY, "the transcode's threads can't be started");
    }
}

queue_state stream_worker::send(packet_holder packet, double read_s) {
    return packets_.send(queued_packet{std::move(packet), read_s});
}

void stream_worker::stop() noexcept {
    packets_.stop();
    frames_.stop();
}

void stream_worker::join() noexcept {
    for (std::thread* thread : {&thread_, &encoder_thread_}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
}

// The decoding thread: decodes, filters (and for audio encodes) the packets the reading thread
// sends, and at their end, or once the filters have passed the trim stop, flushes the stream.
void stream_worker::work() noexcept {
    try {
        queued_packet item;
        for (;;) {
            switch (packets_.receive(&item)) {
                case queue_state::open:
                    control_.check_running();
                    read_s_ = item.read_s;
                    decode(item.packet.get());
                    item.packet.reset();
                    if (graph_done_) {
                        packets_.receive_finish();  // past the trim stop: nothing more to read
                        flush();
                        return;
                    }
                    break;
                case queue_state::finished:
                    flush();
                    return;
                case queue_state::stopped:
                    return;
            }
        }
    } catch (const queue_stopped&) {
        // Another thread failed first, or the run is ending: nothing more to do.
    } catch (...) {
        control_.fail(std::current_exception());
    }
}

// A video stream's encoding thread: encodes the pictures the decoding thread filtered, and at
// their end flushes the encoder.
void stream_worker::encode_work() noexcept {
    try {
        frame_holder frame;
        for (;;) {
            switch (frames_.receive(&frame)) {
                case queue_state::open:
                    control_.check_running();
                    // The tests' way to hold the encoder back while the other stream goes on,
                    // or to fail it.
                    fail_if_injected(enter(engine_injection_name, "EncodeVideo"));
                    encode(frame.get());
                    frame.reset();
                    break;
                case queue_state::finished:
                    encode(nullptr);
                    return;
                case queue_state::stopped:
                    return;
            }
        }
    } catch (const queue_stopped&) {
        // Another thread failed first, or the run is ending: nothing more to do.
    } catch (...) {
        control_.fail(std::current_exception());
    }
}

// ---- decoding ---------------------------------------------------------------------------------

// Decodes `packet` (null: the end) and passes the frames on. What the decoder refuses is
// counted and skipped (see the top of ffmpeg_stream_worker.h).
void stream_worker::decode(const AVPacket* packet) {
    clear_library_error();
    decoding_packet_ = 0;
    if (packet != nullptr) {
        decoding_packet_ = ++counts_.packets;
    }
    int error = avcodec_send_packet(decoder_.get(), packet);
    note_decoder_said();
    check_repeatable(nullptr);
    if (error < 0 && error != AVERROR_EOF) {
        refuse(error);
    }
    for (;;) {
        control_.check_running();
        clear_library_error();
        error = avcodec_receive_frame(decoder_.get(), decoded_.get());
        note_decoder_said();
        check_repeatable(error >= 0 ? decoded_.get() : nullptr);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return;
        }
        if (error < 0) {
            refuse(error);  // throws once too much was refused, so this loop ends
            continue;
        }
        ++counts_.frames;
        AVFrame* frame = decoded_.get();
        if (type_ == AVMEDIA_TYPE_AUDIO) {
            counts_.samples += frame->nb_samples;
            counts_.sample_rate = frame->sample_rate;
        }
        frame->pts = frame->best_effort_timestamp;
        if (frame->pts != AV_NOPTS_VALUE) {
            frame->pts -= offset_;
        }
        if (type_ == AVMEDIA_TYPE_VIDEO) {
            trim_video(frame);
        } else {
            filter(frame);
        }
        av_frame_unref(frame);
        if (graph_done_) {
            return;
        }
    }
}

// The cutting rule for video: passes on the frames shown from the trim start to the trim stop
// (the one on screen at the start included), re-stamped from the trim start; ends the filters at
// the first frame at or past the stop. Video is cut here, by whole frames as they are decoded,
// rather than by a trim filter: the picture on screen at the start began before it, and a trim
// filter would drop it, leaving the start without a picture; and the pictures decoded before
// the start (from the key frame the seek lands on) never reach the scaler.
void stream_worker::trim_video(AVFrame* frame) {
    const time_range& range = plan_.range;
    if (frame->pts == AV_NOPTS_VALUE) {
        frame->pts = end_pts_;  // no time of its own: right after the one before
    }
    const std::int64_t start = range.start_in(in_time_base_);
    if (range.has_stop() && frame->pts >= range.stop_in(in_time_base_)) {
        end_graph();
        graph_done_ = true;
        return;
    }
    end_pts_ = std::max(end_pts_, frame->pts + frame_duration_);
    if (frame->pts + frame_duration_ <= start) {
        return;  // over before the start
    }
    frame->pts = std::max<std::int64_t>(frame->pts - start, 0);  // on screen at the start
    filter(frame);
}

// Where the stream's frames end, in the filters' time: the end of its last frame, or the trim
// stop when the stream went on past it.
std::int64_t stream_worker::graph_end_pts() const {
    if (type_ != AVMEDIA_TYPE_VIDEO) {
        return end_pts_;
    }
    const time_range& range = plan_.range;
    std::int64_t end = end_pts_;
    if (range.has_stop()) {
        end = std::min(end, range.stop_in(in_time_base_));
    }
    return end - range.start_in(in_time_base_);
}

void stream_worker::note_decoder_said() {
    if (std::string said = last_library_error(); !said.empty()) {
        counts_.decoder_said = std::move(said);
    }
}

// Counts a packet (or frame) the decoder refused; fails the run as soon as more than half of
// the stream's packets, and at least damage_floor, are sure to have been refused: at once when
// the stream's count of packets is known, else at its end (judge_damage).
// Ends the run to start it again with one decoder thread at the first sign of damage while
// the decoder runs frame threads: `frame` (null: none came) flagged, or the decoder logged.
void stream_worker::check_repeatable(const AVFrame* frame) const {
    if (frame_threaded_ && (damage_logged_.load(std::memory_order_relaxed) ||
                            (frame != nullptr && flagged_as_damaged(*frame)))) {
        throw unrepeatable_decoding{};
    }
}

void stream_worker::refuse(int error) {
    if (error == AVERROR(ENOMEM)) {
        throw std::bad_alloc();
    }
    refuse(library_text(error));
}

// The same, for a refusal that `why` describes. The packet being decoded counts once however
// many of its parts are refused (a frame no filters can take, then the rest of its bytes);
// each refusal while the decoder gives what it still holds at the end counts.
void stream_worker::refuse(std::string why) {
    if (frame_threaded_) {
        throw unrepeatable_decoding{};  // what frame threads refuse depends on their timing
    }
    counts_.last_refusal = "at " + seconds_text(read_s_) + ": " + why;
    if (decoding_packet_ != 0 && decoding_packet_ == refused_packet_) {
        return;  // counted already
    }
    refused_packet_ = decoding_packet_;
    ++counts_.refused;
    if (stream_packets_ > 0 && stream_packets_ >= counts_.packets &&
        too_damaged(counts_.refused, stream_packets_)) {
        fail_as_damaged(stream_packets_);
    }
}

// At the end of the stream: whether too many of the packets given were refused.
void stream_worker::judge_damage() const {
    if (too_damaged(counts_.refused, counts_.packets)) {
        fail_as_damaged(counts_.packets);
    }
}

void stream_worker::fail_as_damaged(std::int64_t packets) const {
    throw media_failure(invalid_data, label_ + " can't be decoded: its decoder refused " +
                                          std::to_string(counts_.refused) + " of its " +
                                          std::to_string(packets) + " packets (the last " +
                                          counts_.last_refusal + ")");
}

// ---- filtering --------------------------------------------------------------------------------

// The video chain, for frames like `frame`: the source's rotation, the effects, then the
// picture fitted within the frame size (its shown aspect kept, even sides, centred on black),
// square pixels, the frame rate and the encoder's pixel format. The frames come already cut
// (trim_video).
stream_worker::chain_text stream_worker::video_chain(const AVFrame* frame) const {
    const video_plan& v = *plan_.video;
    const AVRational sar =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    chain_text text;
    text.source_args = "video_size=" + std::to_string(frame->width) + "x" +
                       std::to_string(frame->height) + ":pix_fmt=" + std::to_string(frame->format) +
                       ":time_base=" + rational(in_time_base_) + ":pixel_aspect=" + rational(sar);
    text.filters = "null";
    for (const std::string& turn : v.rotation) {
        text.filters += "," + turn;
    }
    for (const std::string& effect : effects_) {
        text.filters += "," + effect;
    }
    // Fitted by the shape the picture is shown with (its display aspect, after the turn), not
    // by its count of pixels: a picture of non-square pixels keeps its proportions.
    const std::string w = std::to_string(v.width);
    const std::string h = std::to_string(v.height);
    const char* flags = v.scaler_flags == SWS_LANCZOS ? "lanczos" : "bilinear";
    // Even sides, rounded down (the small term keeps an exact fit from losing 2 pixels to the
    // rounding of the aspect).
    text.filters += ",scale=w='min(" + w + ",2*trunc(" + h + "*dar/2+0.001))':h='min(" + h +
                    ",2*trunc(" + w + "/dar/2+0.001))':flags=" + flags + ",pad=" + w + ":" + h +
                    ":(ow-iw)/2:(oh-ih)/2,setsar=1,fps=" + rational(v.frame_rate) +
                    ",format=" + av_get_pix_fmt_name(v.pixel_format);
    return text;
}

// The audio chain, for frames like `frame`: the trim (to the sample), the effects, then
// resampling stamped from the samples (see the top of this file), the downmix or upmix to the
// plan's channels and the encoder's sample format.
stream_worker::chain_text stream_worker::audio_chain(const AVFrame* frame) const {
    const audio_plan& a = *plan_.audio;
    chain_text text;
    text.source_args = "time_base=" + rational(in_time_base_) +
                       ":sample_rate=" + std::to_string(frame->sample_rate) + ":sample_fmt=" +
                       av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)) +
                       ":channel_layout=" + layout_text(frame->ch_layout);
    // The cutting rule for audio: to the sample, by the filters, re-stamped from the start.
    char trim[128];
    const double start = static_cast<double>(plan_.range.start_us) / 1e6;
    if (plan_.range.has_stop()) {
        std::snprintf(trim, sizeof trim, "atrim=start=%.6f:end=%.6f,asetpts=PTS-%.6f/TB", start,
                      static_cast<double>(plan_.range.stop_us) / 1e6, start);
    } else {
        std::snprintf(trim, sizeof trim, "atrim=start=%.6f,asetpts=PTS-%.6f/TB", start, start);
    }
    text.filters = trim;
    for (const std::string& effect : effects_) {
        text.filters += "," + effect;
    }
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, a.channels);
    char layout_name[128] = {};
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    av_channel_layout_uninit(&layout);
    // async=1: output stamped by samples; rematrix_maxval=1000: the same unscaled mix for every
    // sample format (the resampler would scale an integer one down to avoid clipping).
    text.filters += ",aresample=" + std::to_string(a.sample_rate) +
                    ":async=1:rematrix_maxval=1000,aformat=sample_fmts=" +
                    av_get_sample_fmt_name(a.sample_format) +
                    ":sample_rates=" + std::to_string(a.sample_rate) +
                    ":channel_layouts=" + layout_name;
    return text;
}

// New filters for frames like `frame`. Null when they can't take such a frame and it is unlike
// the declared stream: the frame is then refused as damaged (see ffmpeg_stream_worker.h).
std::unique_ptr<filter_graph> stream_worker::build_graph(const AVFrame* frame) {
    const bool video = type_ == AVMEDIA_TYPE_VIDEO;
    const chain_text text = video ? video_chain(frame) : audio_chain(frame);
    const int frame_size =
        !video && (encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0
            ? encoder_->frame_size
            : 0;
    const bool like = like_declared(frame);
    std::string unfit;
    std::unique_ptr<filter_graph> graph =
        build_filter_graph(video, text.source_args, text.filters, frame_size,
                           like ? nullptr : &unfit);  // like the stream: the filters' failure
    if (!graph) {
        refuse("its decoder gave " + frame_text(frame) + ", which the filters can't take (" +
               unfit + ")");
    }
    return graph;
}

// Whether `frame` is like the stream as its container declares it (what it doesn't declare
// is taken as like).
bool stream_worker::like_declared(const AVFrame* frame) const {
    const auto same = [](int declared, int got) { return declared <= 0 || declared == got; };
    if (declared_format_ >= 0 && declared_format_ != frame->format) {
        return false;
    }
    if (type_ == AVMEDIA_TYPE_VIDEO) {
        return same(declared_width_, frame->width) && same(declared_height_, frame->height);
    }
    return same(declared_rate_, frame->sample_rate) &&
           same(declared_channels_, frame->ch_layout.nb_channels);
}

// "a frame of 39 channels at 44100 Hz (fltp)", "a frame of 320x240 (yuv420p)".
std::string stream_worker::frame_text(const AVFrame* frame) const {
    const char* format = type_ == AVMEDIA_TYPE_VIDEO
                             ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format))
                             : av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    std::string text = "a frame of ";
    if (type_ == AVMEDIA_TYPE_VIDEO) {
        text += std::to_string(frame->width) + "x" + std::to_string(frame->height);
    } else {
        text += layout_text(frame->ch_layout) + " at " + std::to_string(frame->sample_rate) + " Hz";
    }
    return text + " (" + (format != nullptr ? format : "format " + std::to_string(frame->format)) +
           ")";
}

bool stream_worker::graph_fits(const AVFrame* frame) const {
    if (!graph_ || built_format_ != frame->format) {
        return false;
    }
    if (type_ == AVMEDIA_TYPE_VIDEO) {
        return built_width_ == frame->width && built_height_ == frame->height;
    }
    return built_rate_ == frame->sample_rate && built_layout_ == layout_text(frame->ch_layout);
}

// Filters `frame`, with new filters when the ones there are were built for other frames; a
// frame no filters can take is refused (build_graph) and goes no further, the filters there are
// kept.
void stream_worker::filter(AVFrame* frame) {
    if (graph_done_) {
        return;
    }
    std::unique_ptr<filter_graph> next;
    if (!graph_fits(frame)) {
        next = build_graph(frame);
        if (!next) {
            return;
        }
    }
    if (type_ == AVMEDIA_TYPE_AUDIO && frame->pts != AV_NOPTS_VALUE) {
        end_pts_ = std::max(
            end_pts_, frame->pts + av_rescale_q(frame->nb_samples,
                                                AVRational{1, frame->sample_rate}, in_time_base_));
    }
    if (next) {
        if (graph_) {
            end_graph();  // what the old filters hold goes out first
            if (graph_done_) {
                return;
            }
        }
        graph_ = std::move(next);
        built_format_ = frame->format;
        if (type_ == AVMEDIA_TYPE_VIDEO) {
            built_width_ = frame->width;
            built_height_ = frame->height;
        } else {
            built_layout_ = layout_text(frame->ch_layout);
            built_rate_ = frame->sample_rate;
        }
    }
    const int error = graph_->push(frame);
    if (error == AVERROR_EOF) {
        graph_done_ = true;
        return;
    }
    check_av(error, E_FAIL, "the filters refused a frame");
    drain_graph();
}

void stream_worker::end_graph() {
    if (!graph_ || graph_done_) {
        return;
    }
    const int error = graph_->close(graph_end_pts());
    if (error != AVERROR_EOF) {
        check_av(error, E_FAIL, "the filters can't be ended");
    }
    drain_graph();
    graph_done_ = false;  // the end that drain_graph met is the one made here
    graph_.reset();
}

void stream_worker::drain_graph() {
    for (;;) {
        control_.check_running();  // one frame in can make minutes of frames out
        const int error = graph_->pull(filtered_.get());
        if (error == AVERROR(EAGAIN)) {
            return;
        }
        if (error == AVERROR_EOF) {
            graph_done_ = true;
            return;
        }
        check_av(error, E_FAIL, "the filters failed");
        AVFrame* frame = filtered_.get();
        if (frame->pts != AV_NOPTS_VALUE) {
            frame->pts = av_rescale_q(frame->pts, graph_->output_time_base(), encoder_->time_base);
        }
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (type_ == AVMEDIA_TYPE_AUDIO) {
            restamp_audio(frame);
        }
        ++counts_.filtered;
        to_encoder(frame);
        av_frame_unref(frame);
    }
}

// Never lets an audio frame start before the end of the one encoded before it (a graph built
// anew starts its count again), nor go without a time.
void stream_worker::restamp_audio(AVFrame* frame) {
    if (next_audio_pts_ != AV_NOPTS_VALUE &&
        (frame->pts == AV_NOPTS_VALUE || frame->pts < next_audio_pts_)) {
        frame->pts = next_audio_pts_;
    } else if (frame->pts == AV_NOPTS_VALUE) {
        frame->pts = 0;
    }
    next_audio_pts_ = frame->pts + frame->nb_samples;
}

// ---- encoding ---------------------------------------------------------------------------------

// Passes a filtered frame on to the encoder: the video encoder's own thread, or here for audio
// (whose encoding is quick next to handing it over). Null: the end.
void stream_worker::to_encoder(AVFrame* frame) {
    if (type_ != AVMEDIA_TYPE_VIDEO) {
        encode(frame);
        return;
    }
    if (frame == nullptr) {
        frames_.send_finish();
        return;
    }
    frame_holder item = new_frame();
    av_frame_move_ref(item.get(), frame);
    if (frames_.send(std::move(item)) != queue_state::open) {
        throw queue_stopped{};
    }
}

// The end of the stream: what its decoder, filters and encoder still hold.
void stream_worker::flush() {
    if (!graph_done_) {
        decode(nullptr);
    }
    judge_damage();
    if (!graph_done_) {
        end_graph();
    }
    to_encoder(nullptr);
}

// Encodes `frame` (null: the end, after which the stream gives the muxer nothing more) and
// writes the packets.
void stream_worker::encode(const AVFrame* frame) {
    encode_packets(frame);
    if (frame == nullptr) {
        mux_.finish_stream(out_->index);
    }
}

void stream_worker::encode_packets(const AVFrame* frame) {
    const x264_encoding_scope encoding;  // x264's pictures, made here, may be lost by x264
    clear_library_error();
    int error = avcodec_send_frame(encoder_.get(), frame);
    if (error == AVERROR_EOF && frame == nullptr) {
        return;
    }
    check_av(error, E_FAIL, std::string("the ") + encoder_->codec->name + " encoder failed");
    for (;;) {
        control_.check_running();  // a deep encoder's flush can take a while
        error = avcodec_receive_packet(encoder_.get(), encoded_.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return;
        }
        check_av(error, E_FAIL, std::string("the ") + encoder_->codec->name + " encoder failed");
        AVPacket* packet = encoded_.get();
        packet->stream_index = out_->index;
        av_packet_rescale_ts(packet, encoder_->time_base, out_->time_base);
        mux_.write(packet);
    }
}

}  // namespace zorbic::standin::ffmpeg
