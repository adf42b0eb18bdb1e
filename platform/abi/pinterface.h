// IIDs of instances of parameterised interfaces, by the Windows Runtime's rule: a name-based
// (version 5) UUID from SHA-1 over the namespace {11F47AD5-7B73-42C0-ABAE-878B1E16ADEE} and the
// instance's type signature, such as
//   pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};rc(Windows.Media.Transcoding.
//   PrepareTranscodeResult;{05f25dce-994f-4a34-9d68-97ccce1730d6}))
// Everything here is evaluated at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/abi/base.h"

namespace zorbic::abi {

// A compile-time string of bounded capacity, for type signatures and printable names.
struct signature {
    static constexpr std::size_t capacity = 1024;
    char text[capacity]{};
    std::size_t size = 0;

    constexpr signature() = default;
    template <std::size_t N>
    constexpr signature(const char (&literal)[N]) {  // NOLINT(google-explicit-constructor)
        append(literal, N - 1);
    }
    constexpr signature& append(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            text[size++] = data[i];
        }
        return *this;
    }
    constexpr signature& append(const signature& other) { return append(other.text, other.size); }
    template <std::size_t N>
    constexpr signature& append(const char (&literal)[N]) {
        return append(literal, N - 1);
    }
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case, as signatures spell a GUID.
constexpr signature guid_signature(const GUID& g) {
    constexpr const char* digits = "0123456789abcdef";
    signature s;
    auto put = [&](std::uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            char c = digits[(value >> (4 * i)) & 0xF];
            s.append(&c, 1);
        }
    };
    s.append("{");
    put(g.Data1, 8);
    s.append("-");
    put(g.Data2, 4);
    s.append("-");
    put(g.Data3, 4);
    s.append("-");
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s.append("-");
    for (int i = 2; i < 8; ++i) {
        put(g.Data4[i], 2);
    }
    s.append("}");
    return s;
}

namespace detail {

constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// SHA-1 of a byte sequence (FIPS 180-4).
template <std::size_t N>
constexpr std::array<std::uint8_t, 20> sha1(const std::array<std::uint8_t, N>& message,
                                            std::size_t length) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const std::size_t padded = ((length + 8) / 64 + 1) * 64;
    auto byte_at = [&](std::size_t i) -> std::uint8_t {
        if (i < length) {
            return message[i];
        }
        if (i == length) {
            return 0x80;
        }
        if (i >= padded - 8) {
            const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
            return static_cast<std::uint8_t>(bits >> (8 * (padded - 1 - i)));
        }
        return 0;
    };
    for (std::size_t block = 0; block < padded; block += 64) {
        std::uint32_t w[80]{};
        for (int t = 0; t < 16; ++t) {
            w[t] = (std::uint32_t{byte_at(block + 4 * t)} << 24) |
                   (std::uint32_t{byte_at(block + 4 * t + 1)} << 16) |
                   (std::uint32_t{byte_at(block + 4 * t + 2)} << 8) |
                   std::uint32_t{byte_at(block + 4 * t + 3)};
        }
        for (int t = 16; t < 80; ++t) {
            w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f = 0, k = 0;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = temp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(h[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(h[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(h[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(h[i]);
    }
    return digest;
}

}  // namespace detail

// The IID that the Windows Runtime gives the instance with this signature.
constexpr GUID pinterface_iid(const signature& sig) {
    constexpr std::uint8_t ns[16] = {0x11, 0xf4, 0x7a, 0xd5, 0x7b, 0x73, 0x42, 0xc0,
                                     0xab, 0xae, 0x87, 0x8b, 0x1e, 0x16, 0xad, 0xee};
    std::array<std::uint8_t, 16 + signature::capacity> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        bytes[i] = ns[i];
    }
    for (std::size_t i = 0; i < sig.size; ++i) {
        bytes[16 + i] = static_cast<std::uint8_t>(sig.text[i]);
    }
    const auto d = detail::sha1(bytes, 16 + sig.size);
    GUID g{};
    g.Data1 = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
              (std::uint32_t{d[2]} << 8) | std::uint32_t{d[3]};
    g.Data2 = static_cast<std::uint16_t>((d[4] << 8) | d[5]);
    g.Data3 = static_cast<std::uint16_t>((((d[6] << 8) | d[7]) & 0x0FFF) | 0x5000);
    g.Data4[0] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
    for (int i = 1; i < 8; ++i) {
        g.Data4[i] = d[8 + i];
    }
    return g;
}

// What a type argument of a parameterised interface contributes: its ABI type, its signature
// and its printable name. Specialised for each argument type the project uses.
template <typename T>
struct type_traits;

template <>
struct type_traits<double> {
    using abi = double;
    static constexpr signature sig() { return "f8"; }
    static constexpr signature name() { return "double"; }
};

template <>
struct type_traits<float> {
    using abi = float;
    static constexpr signature sig() { return "f4"; }
    static constexpr signature name() { return "float"; }
};

template <>
struct type_traits<std::uint32_t> {
    using abi = std::uint32_t;
    static constexpr signature sig() { return "u4"; }
    static constexpr signature name() { return "uint32_t"; }
};

template <>
struct type_traits<std::uint64_t> {
    using abi = std::uint64_t;
    static constexpr signature sig() { return "u8"; }
    static constexpr signature name() { return "uint64_t"; }
};

template <>
struct type_traits<std::uint8_t> {
    using abi = std::uint8_t;
    static constexpr signature sig() { return "u1"; }
    static constexpr signature name() { return "uint8_t"; }
};

template <>
struct type_traits<std::int16_t> {
    using abi = std::int16_t;
    static constexpr signature sig() { return "i2"; }
    static constexpr signature name() { return "int16_t"; }
};

template <>
struct type_traits<std::uint16_t> {
    using abi = std::uint16_t;
    static constexpr signature sig() { return "u2"; }
    static constexpr signature name() { return "uint16_t"; }
};

template <>
struct type_traits<std::int32_t> {
    using abi = std::int32_t;
    static constexpr signature sig() { return "i4"; }
    static constexpr signature name() { return "int32_t"; }
};

template <>
struct type_traits<std::int64_t> {
    using abi = std::int64_t;
    static constexpr signature sig() { return "i8"; }
    static constexpr signature name() { return "int64_t"; }
};

// Boolean: the type argument is bool, its ABI form the one-byte boolean.
template <>
struct type_traits<bool> {
    using abi = boolean;
    static constexpr signature sig() { return "b1"; }
    static constexpr signature name() { return "boolean"; }
};

// Char16: one UTF-16 code unit.
template <>
struct type_traits<WCHAR> {
    using abi = WCHAR;
    static constexpr signature sig() { return "c2"; }
    static constexpr signature name() { return "WCHAR"; }
};

template <>
struct type_traits<GUID> {
    using abi = GUID;
    static constexpr signature sig() { return "g16"; }
    static constexpr signature name() { return "GUID"; }
};

// String: a platform string, passed as HSTRING.
template <>
struct type_traits<HSTRING> {
    using abi = HSTRING;
    static constexpr signature sig() { return "string"; }
    static constexpr signature name() { return "HSTRING"; }
};

// Object: any Windows Runtime object, passed as an IInspectable pointer.
template <>
struct type_traits<IInspectable> {
    using abi = IInspectable*;
    static constexpr signature sig() { return "cinterface(IInspectable)"; }
    static constexpr signature name() { return "IInspectable"; }
};

template <typename T>
using abi_t = typename type_traits<T>::abi;

// Signature of an instance: pinterface({generic guid};argument signatures).
template <typename... Args>
constexpr signature pinterface_signature(const GUID& generic) {
    signature s("pinterface(");
    s.append(guid_signature(generic));
    ((s.append(";").append(type_traits<Args>::sig())), ...);
    s.append(")");
    return s;
}

}  // namespace zorbic::abi

// Declares a runtime class T (a tag type) whose default interface is I, for use as a type
// argument: its ABI form is an I pointer, its signature rc(Name;{default iid}).
#define ZORBIC_RUNTIME_CLASS(T, I, dotted_name)                                             \
    template <>                                                                             \
    struct zorbic::abi::type_traits<T> {                                                    \
        using abi = I*;                                                                     \
        using default_interface = I;                                                        \
        static constexpr signature name() { return dotted_name; }                           \
        static constexpr signature sig() {                                                  \
            signature s("rc(");                                                             \
            s.append(dotted_name).append(";").append(guid_signature(iid_v<I>)).append(")"); \
            return s;                                                                       \
        }                                                                                   \
    }

// Declares an interface I (with an IID already declared) for use as a type argument: its
// signature is its own IID.
#define ZORBIC_INTERFACE_ARGUMENT(I, dotted_name)                             \
    template <>                                                               \
    struct zorbic::abi::type_traits<I> {                                      \
        using abi = I*;                                                       \
        using default_interface = I;                                          \
        static constexpr signature name() { return dotted_name; }             \
        static constexpr signature sig() { return guid_signature(iid_v<I>); } \
    }
