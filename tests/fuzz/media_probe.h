// What the fuzz harness reads of media bytes with FFmpeg's libraries, independently of the
// engine: how long a (possibly damaged) source's content lasts, and whether a transcode's
// output decodes and how long it lasts. Any thread; nothing is shared between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorbic::fuzz {

// How long the content of a source lasts, judged from its packets rather than from its
// timestamps or the container's header, which damage can move anywhere: for each stream, the
// number of packets times the median length of one, the longest stream winning. A single
// packet stamped far away or given a huge duration moves neither figure. 0 when the bytes
// can't be opened or hold no packet.
double content_seconds(const std::uint8_t* data, std::size_t size);

// What decoding a transcode's output found.
struct decoded_output {
    bool opened = false;
    int streams = 0;
    std::int64_t frames = 0;         // decoded frames, every stream
    std::int64_t decode_errors = 0;  // packets or frames the decoders refused
    double seconds = 0;              // the longest stream's span, from its packets' times
    std::string problem;             // why it did not open, when it did not
};

decoded_output decode_output(const std::uint8_t* data, std::size_t size);

}  // namespace zorbic::fuzz
