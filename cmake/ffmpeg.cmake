# FFmpeg's libraries for the transcode engine and its filters, at the versions the engine needs.
#
# The floors are FFmpeg 5.1's libraries, the first release with the channel-layout API
# (AVChannelLayout in codec parameters, codec contexts and frames; av_channel_layout_*) that the
# engine and its filters are written on; what differs from there to the newest tested (7.1) is
# in standin/system/ffmpeg/ffmpeg_compat.h. An older FFmpeg fails the configure step here.
set(ZORBIC_FFMPEG_RELEASE "5.1")
set(ZORBIC_FFMPEG_ENGINE_MODULES libavformat>=59.27.100 libavcodec>=59.37.100
    libavutil>=57.28.100 libswscale>=6.7.100 libswresample>=4.7.100)
set(ZORBIC_FFMPEG_FILTER_MODULES libavfilter>=8.44.100 libavutil>=57.28.100)

# zorbic_find_ffmpeg(PREFIX MODULES...): pkg_check_modules for MODULES as the imported target
# PkgConfig::PREFIX, or a fatal error naming the release needed.
macro(zorbic_find_ffmpeg prefix)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(${prefix} IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    set(zorbic_ffmpeg_needed ${ARGN})
    list(JOIN zorbic_ffmpeg_needed ", " zorbic_ffmpeg_needed)
    message(FATAL_ERROR "The transcode engine needs FFmpeg ${ZORBIC_FFMPEG_RELEASE} or newer, "
                        "with its development files (scripts/bootstrap installs Debian's): "
                        "${zorbic_ffmpeg_needed}. What pkg-config found is above.")
  endif()
endmacro()
