// ABI of Windows.Media.MediaProperties as far as the project uses it: encoding profiles, their
// statics, the encoding properties of their container, video and audio, and the ratio type of
// frame rates, in the slot order of their metadata, with the quality enums.
#pragma once

#include "platform/abi/base.h"

namespace zorbic::abi {

// Declares the interfaces for building and adjusting an encoding profile. The statics turn a
// quality value into a profile; the profile hands out its audio, video and container parts, and
// those expose bitrate, size, sample format or, through a further ratio object, frame rate. The
// parts do not inherit from one another, so moving from one view of an object to another takes
// QueryInterface with the IIDs at the end. Slot order is the binary contract, so members that
// nobody calls still have to stay in place.
enum class AudioEncodingQuality : std::int32_t {
    Auto = 0,
    High = 1,
    Medium = 2,
    Low = 3,
};

// The numbers are ABI values, not a ranking: Uhd2160p is 8 while the much smaller Qvga is 7, so
// comparing with < does not order by resolution.
enum class VideoEncodingQuality : std::int32_t {
    Auto = 0,
    HD1080p = 1,
    HD720p = 2,
    Wvga = 3,
    Ntsc = 4,
    Pal = 5,
    Vga = 6,
    Qvga = 7,
    Uhd2160p = 8,
    Uhd4320p = 9,
};

// The property bag of encoding properties (IMap<Guid, Object>); named, never called.
struct IMediaPropertySet;

// A fraction keeps rates exact that a whole number cannot: 30000 over 1001 is about 29.97 frames
// per second. A reader that divides must first check for a zero denominator.
struct IMediaRatio : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Numerator(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Numerator(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Denominator(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Denominator(UINT32* value) = 0;
};

struct IMediaEncodingProperties : IInspectable {
    // The type is only forward-declared, which is enough for a pointer. Dropping this slot would
    // shift get_Type from slot 7 to slot 6.
    virtual HRESULT STDMETHODCALLTYPE get_Properties(IMediaPropertySet** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Type(HSTRING* value) = 0;
    // The subtype can be changed but the type cannot: get_Type has no matching setter.
    virtual HRESULT STDMETHODCALLTYPE put_Subtype(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Subtype(HSTRING* value) = 0;
};

// Does not include the type and subtype members; those are reached by querying the same object for
// IMediaEncodingProperties.
struct IVideoEncodingProperties : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Bitrate(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bitrate(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Width(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Width(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Height(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Height(UINT32* value) = 0;
    // Returns a ratio object, not a number, and there is no setter beside it; a new rate is
    // written through the ratio's own put_Numerator and put_Denominator. The caller releases the
    // returned reference.
    virtual HRESULT STDMETHODCALLTYPE get_FrameRate(IMediaRatio** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PixelAspectRatio(IMediaRatio** value) = 0;
};

// For uncompressed audio the fields depend on each other: 2 channels at 48000 samples per second
// and 16 bits give 2 * 48000 * 16 = 1,536,000 bits per second.
struct IAudioEncodingProperties : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Bitrate(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bitrate(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ChannelCount(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ChannelCount(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SampleRate(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SampleRate(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BitsPerSample(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BitsPerSample(UINT32* value) = 0;
};

// Adds nothing to IMediaEncodingProperties, which every container also implements.
struct IContainerEncodingProperties : IInspectable {};

struct IMediaEncodingProfile : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Audio(IAudioEncodingProperties* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Audio(IAudioEncodingProperties** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Video(IVideoEncodingProperties* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Video(IVideoEncodingProperties** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Container(IContainerEncodingProperties* value) = 0;
    // The interface returned has no members of its own, so reading the container's subtype takes a
    // QueryInterface for IMediaEncodingProperties.
    virtual HRESULT STDMETHODCALLTYPE get_Container(IContainerEncodingProperties** value) = 0;
};

struct IMediaEncodingProfileStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateM4a(AudioEncodingQuality quality,
                                                IMediaEncodingProfile** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMp3(AudioEncodingQuality quality,
                                                IMediaEncodingProfile** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateWma(AudioEncodingQuality quality,
                                                IMediaEncodingProfile** value) = 0;
    // Takes the video enum, unlike its three neighbours. The number 1 means High in one enum and
    // HD1080p in the other; because both are scoped enums, mixing them up fails to compile.
    virtual HRESULT STDMETHODCALLTYPE CreateMp4(VideoEncodingQuality quality,
                                                IMediaEncodingProfile** value) = 0;
};

// A separate interface with its own IID, since a published vtable cannot grow. CreateWav is slot 6
// here, so calling it through an IMediaEncodingProfileStatics pointer would reach CreateM4a.
struct IMediaEncodingProfileStatics2 : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateWav(AudioEncodingQuality quality,
                                                IMediaEncodingProfile** value) = 0;
};

}  // namespace zorbic::abi

// make_guid checks length and hexadecimal digits at compile time, but a wrong digit still compiles
// and shows up only when QueryInterface does not find the interface.
ZORBIC_IID(zorbic::abi::IMediaRatio, "D2D0FEE5-8929-401D-AC78-7D357E378163");
ZORBIC_IID(zorbic::abi::IMediaEncodingProperties, "B4002AF6-ACD4-4E5A-A24B-5D7498A8B8C4");
ZORBIC_IID(zorbic::abi::IVideoEncodingProperties, "76EE6C9A-37C2-4F2A-880A-1282BBB4373D");
ZORBIC_IID(zorbic::abi::IAudioEncodingProperties, "62BC7A16-005C-4B3B-8A0B-0A090E9687F3");
ZORBIC_IID(zorbic::abi::IContainerEncodingProperties, "59AC2A57-B32A-479E-8A61-4B7F2E9E7EA0");
ZORBIC_IID(zorbic::abi::IMediaEncodingProfile, "E7DBF5A8-1DB9-4783-876B-3DFE12ACFDB3");
ZORBIC_IID(zorbic::abi::IMediaEncodingProfileStatics, "197F352C-2EDE-4A45-A896-817A4854F8FE");
ZORBIC_IID(zorbic::abi::IMediaEncodingProfileStatics2, "CE8DE74F-6AF4-4288-8FE2-79ADF1F79A43");
