// One re-encoded stream of a transcode run: its decoder, filters and encoder, on threads of
// their own, and the accounting of its damaged input.
//
// Life cycle: made by the reading thread while the run sets up (the decoder and encoder opened
// then, the output stream's parameters filled in from the encoder); start() starts its threads
// once the container's header is written; the reading thread then sends it packets and, at the
// end of the source, its finish. The worker decodes, filters (rotation, trim, effects, scale
// and pad to the frame size, frame rate, pixel format; or trim, effects, resampling, sample
// format and channels) and encodes them, writing the packets through the muxer; a video
// stream's encoder runs on a thread of its own again, fed the filtered pictures through a
// second queue, so that decoding and scaling overlap the encoder. Once its filters have passed
// the trim stop, the worker finishes its packet queue (the reading thread's next send hears it)
// and flushes at once. At the end it flushes its decoder, filters and encoder and finishes its
// stream in the muxer. Each packet, frame decoded, frame filtered and packet encoded first
// passes the run's check (run_control::check_running), so a cancel or a failure elsewhere ends
// the run promptly whatever the worker is doing. join() (or the destructor) waits for its
// threads.
//
// Damaged input: while the decoder runs frame threads, the first sign of damage ends the run
// to start it again with one thread (ffmpeg_repeatable_decoding.h). Otherwise a packet the
// decoder refuses is skipped and the stream goes on. So is a frame
// it decodes that is unlike the stream as its container declares it (another sample rate,
// count of channels, size or format) and that no filters can take (such as 39 channels in no
// known order, which no downmix can be made for): it counts as a packet refused. The stream
// fails, naming itself and the decoder's complaint, when more than half of its packets (and at
// least damage_floor of them) were refused, wherever in the stream they sit: judged at its end,
// or as soon as the refusals pass half of what the stream holds when its container says how
// many packets that is and the run reads all of them. Filters that can't take frames like the
// declared stream fail the run (E_FAIL): that is the engine's failure, not the source's damage.
//
// Concurrency: send, send_finish, wants_more, stop and join from the reading thread (stop from
// any thread); the decoder, filters and encoder are used by the worker's threads alone once it
// starts; counts() once it is joined. A failure on its threads goes to the run's control
// (first failure wins), which stops every queue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin/system/ffmpeg/ffmpeg_filters.h"
#include "standin/system/ffmpeg/ffmpeg_muxer.h"
#include "standin/system/ffmpeg/ffmpeg_plan.h"
#include "standin/system/ffmpeg/ffmpeg_queue.h"
#include "standin/system/ffmpeg/ffmpeg_repeatable_decoding.h"
#include "standin/system/ffmpeg/ffmpeg_run_control.h"

namespace zorbic::standin::ffmpeg {

// What a stream's decoder and filters made of its packets, for describing a stream that gave
// nothing.
struct decode_counts {
    std::int64_t packets = 0;   // given to the decoder
    std::int64_t refused = 0;   // of those, refused by the decoder
    std::int64_t frames = 0;    // decoded
    std::int64_t samples = 0;   // audio: in the frames decoded
    int sample_rate = 0;        // audio: of the last frame decoded
    std::int64_t filtered = 0;  // frames the filters gave the encoder
    std::string last_refusal;   // "at 0.418 s: <the decoder's words>"
    std::string decoder_said;   // the last error the decoder logged, even without refusing
};

class stream_worker {
  public:
    // For source stream `in` (whose timestamps start at `offset`, in its time base) into
    // `out`, a stream of `mux` that this sets up. Reading thread.
    // `threads`: how its decoder is to run (see ffmpeg_repeatable_decoding.h).
    stream_worker(const transcode_plan& plan, const AVStream* in, std::int64_t offset,
                  AVStream* out, muxer& mux, run_control& control, decoder_threads threads);
    ~stream_worker() {
        stop();
        join();
    }
    stream_worker(const stream_worker&) = delete;
    stream_worker& operator=(const stream_worker&) = delete;

    void start();

    // Hands the worker `packet`, read when reading had come to `read_s` (the time descriptions
    // of refusals name), waiting while its queue is full. `finished`: the worker wants no more
    // (past the trim stop; the packet dropped); `stopped`: the run is failing.
    queue_state send(packet_holder packet, double read_s);
    void send_finish() noexcept { packets_.send_finish(); }
    bool wants_more() const noexcept { return !packets_.receiver_finished(); }

    void stop() noexcept;
    void join() noexcept;

    const std::string& label() const noexcept { return label_; }
    const decode_counts& counts() const noexcept { return counts_; }

  private:
    // How many packets the reading thread may be ahead of the worker.
    static constexpr std::size_t packet_capacity = 64;
    // How many filtered pictures a video stream's decoding worker may be ahead of its encoder.
    static constexpr std::size_t frame_capacity = 8;

    struct queued_packet {
        packet_holder packet;
        double read_s = 0;
    };

    // A filter graph's text: the source's arguments and the chain of filters.
    struct chain_text {
        std::string source_args;
        std::string filters;
    };

    void open_decoder();
    AVCodecContext* new_encoder(const AVCodec* codec);
    void open_video_encoder();
    void open_audio_encoder();

    void work() noexcept;
    void encode_work() noexcept;

    void decode(const AVPacket* packet);
    void trim_video(AVFrame* frame);
    std::int64_t graph_end_pts() const;
    void note_decoder_said();
    void check_repeatable(const AVFrame* frame) const;
    void refuse(int error);
    void refuse(std::string why);
    void judge_damage() const;
    [[noreturn]] void fail_as_damaged(std::int64_t packets) const;

    chain_text video_chain(const AVFrame* frame) const;
    chain_text audio_chain(const AVFrame* frame) const;
    std::unique_ptr<filter_graph> build_graph(const AVFrame* frame);
    bool graph_fits(const AVFrame* frame) const;
    bool like_declared(const AVFrame* frame) const;
    std::string frame_text(const AVFrame* frame) const;
    void filter(AVFrame* frame);
    void end_graph();
    void drain_graph();
    void restamp_audio(AVFrame* frame);

    void to_encoder(AVFrame* frame);
    void flush();
    void encode(const AVFrame* frame);
    void encode_packets(const AVFrame* frame);

    const transcode_plan& plan_;
    muxer& mux_;
    run_control& control_;
    AVMediaType type_;
    std::string label_;  // stream_label of the source stream
    const AVStream* in_;
    AVRational in_time_base_;  // of in_, kept apart from what the reading thread touches
    AVStream* out_;
    std::int64_t offset_;          // the source's start, in the input stream's time base
    std::int64_t stream_packets_;  // how many packets the run gives the decoder; 0: unknown
    std::vector<std::string> effects_;
    // The stream as its container declares it (read while setting up: the reading thread may
    // change the stream's parameters later).
    int declared_width_ = 0, declared_height_ = 0, declared_format_ = -1;
    int declared_rate_ = 0, declared_channels_ = 0;
    decoder_threads decoder_threads_;
    // Frame threads, watched for damage (set by the decoder's log, from any of its threads);
    // declared before the decoder, which holds its address.
    bool frame_threaded_ = false;
    std::atomic<bool> damage_logged_{false};
    codec_holder decoder_;
    codec_holder encoder_;
    std::unique_ptr<filter_graph> graph_;
    // What the graph was built for.
    int built_width_ = 0, built_height_ = 0, built_format_ = -1, built_rate_ = 0;
    std::string built_layout_;
    bool graph_done_ = false;          // the filters will give no more frames (past the trim stop)
    std::int64_t end_pts_ = 0;         // end of the latest frame decoded, input time base
    std::int64_t frame_duration_ = 1;  // of one source video frame, input time base
    std::int64_t next_audio_pts_ = AV_NOPTS_VALUE;  // end of the last audio frame encoded
    decode_counts counts_;
    std::int64_t decoding_packet_ = 0;  // the number of the packet being decoded; 0: the end
    std::int64_t refused_packet_ = 0;   // the number of the last packet counted as refused
    double read_s_ = 0;                 // how far reading had come at the packet being decoded
    packet_holder encoded_ = new_packet();
    frame_holder decoded_ = new_frame();
    frame_holder filtered_ = new_frame();
    finishing_queue<queued_packet, packet_capacity> packets_;
    finishing_queue<frame_holder, frame_capacity> frames_;  // video: decoding to encoding
    std::thread thread_;          // decodes and filters (and for audio encodes)
    std::thread encoder_thread_;  // video: encodes
};

}  // namespace zorbic::standin::ffmpeg
