// Allocations that start zeroed (see ffmpeg_determinism.h).
#include "standin/system/ffmpeg/ffmpeg_determinism.h"

#include <cstdlib>  // defines __GLIBC__ on that C library
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorbic::standin::ffmpeg {

void make_allocations_repeatable() noexcept {
#if defined(__GLIBC__)
    // M_PERTURB fills a block handed out with the complement of the byte, and a block given
    // back with the byte itself: 0xff gives zeroed blocks, as fresh pages are.
    (void)mallopt(M_PERTURB, 0xff);
#endif
}

}  // namespace zorbic::standin::ffmpeg
