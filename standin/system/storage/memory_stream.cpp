// Windows.Storage.Streams.InMemoryRandomAccessStream (activatable; agile): a random-access
// stream over bytes in memory, readable and writable, starting empty.
//
// The bytes are a vector behind the stream's mutex (random_access_stream.h). A stream holds at
// most max_size bytes: a larger size or a write past it fails with E_OUTOFMEMORY rather than
// touching that much memory. Any thread.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "standin/system/core/activation.h"
#include "standin/system/core/runtime_classes.h"
#include "standin/system/storage/random_access_stream.h"
#include "standin/system/storage/storage_items.h"

namespace zorbic::standin {
namespace {

constexpr UINT64 max_size = UINT64{4} << 30;

class memory_stream final : public random_access_stream<memory_stream> {
  public:
    static constexpr const char* class_name = "Windows.Storage.Streams.InMemoryRandomAccessStream";

    bool readable() const noexcept { return true; }
    bool writable() const noexcept { return true; }

    // Lock held, for all four.
    HRESULT read_at(UINT64 offset, BYTE* buffer, UINT32 count, UINT32* read) noexcept {
        if (offset >= bytes_.size()) {
            return S_OK;
        }
        const auto n = static_cast<UINT32>(std::min<UINT64>(count, bytes_.size() - offset));
        std::memcpy(buffer, bytes_.data() + offset, n);
        *read = n;
        return S_OK;
    }
    HRESULT write_at(UINT64 offset, const BYTE* buffer, UINT32 count) noexcept {
        if (count == 0) {
            return S_OK;
        }
        const UINT64 end = offset + count;  // no overflow: checked by WriteAt
        if (end > bytes_.size()) {
            if (const HRESULT hr = resize(end); FAILED(hr)) {
                return hr;
            }
        }
        std::memcpy(bytes_.data() + offset, buffer, count);
        return S_OK;
    }
    HRESULT size(UINT64* size) const noexcept {
        *size = bytes_.size();
        return S_OK;
    }
    HRESULT resize(UINT64 size) noexcept {
        if (size > max_size) {
            return E_OUTOFMEMORY;
        }
        try {
            bytes_.resize(static_cast<std::size_t>(size));
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    // Memory has no host file: the stream's own claim is all there is.
    static HRESULT claim_writer() noexcept { return S_OK; }
    static void release_writer() noexcept {}
    static HRESULT file_identity(UINT64* /*device*/, UINT64* /*file*/) noexcept { return S_FALSE; }

  private:
    std::vector<BYTE> bytes_;  // lock held
};

class memory_stream_factory final : public activation_factory<memory_stream_factory> {
  public:
    using activation_factory::activation_factory;

    HRESULT activate(IInspectable** instance) noexcept {
        try {
            *instance = make_memory_stream().detach();
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
};

}  // namespace

ref<abi::IRandomAccessStream> make_memory_stream() {
    return ref<abi::IRandomAccessStream>(new memory_stream, steal);
}

IActivationFactory* make_memory_stream_factory(const class_record& record, bool agile) {
    auto* f = new memory_stream_factory(record, agile);
    if (agile) {
        f->make_process_wide();
    }
    return f;
}

}  // namespace zorbic::standin
