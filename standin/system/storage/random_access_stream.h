// The members that every random-access stream of the stand-in shares (IRandomAccessStream and
// the private IStandinStreamAccess), over the storage that Derived supplies: memory for
// InMemoryRandomAccessStream, a host file for the streams that StorageFile.OpenAsync opens.
//
// Derived supplies, all called with the stream's mutex held:
//   static constexpr const char* class_name     runtime class and injection type name
//   bool readable() const, bool writable() const
//   HRESULT read_at(UINT64 offset, BYTE* buffer, UINT32 count, UINT32* read)
//   HRESULT write_at(UINT64 offset, const BYTE* buffer, UINT32 count)   (writable streams)
//   HRESULT size(UINT64* size)
//   HRESULT resize(UINT64 size)                                          (writable streams)
//   HRESULT claim_writer(), void release_writer()   what BeginWriting / EndWriting take and
//                                                   give back beyond the stream's own claim
// and, with no lock held (it reads only what never changes):
//   HRESULT file_identity(UINT64* device, UINT64* file)   S_FALSE, both 0, when no host file
//
// Position is the stream's own cursor: Seek sets it anywhere, past the end too, as Windows
// allows; the positional members of IStandinStreamAccess neither use nor move it.
//
// Concurrency: one mutex per stream guards the position and Derived's storage; every member
// may be called from any thread.
#pragma once

#include <mutex>

#include "platform/abi/streams.h"
#include "standin/stream_access.h"
#include "standin/system/core/object.h"

namespace zorbic::standin {

template <typename Derived>
class random_access_stream
    : public implements<Derived, abi::IRandomAccessStream, IStandinStreamAccess, IAgileObject> {
  public:
    // ---- IRandomAccessStream ---------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE get_Size(UINT64* value) override {
        STANDIN_ENTER(Derived::class_name, "get_Size");
        return read_size(value);
    }
    HRESULT STDMETHODCALLTYPE put_Size(UINT64 value) override {
        STANDIN_ENTER(Derived::class_name, "put_Size");
        return change_size(value);
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamAt(UINT64 /*position*/,
                                               abi::IInputStream** stream) override {
        STANDIN_ENTER(Derived::class_name, "GetInputStreamAt");
        return not_implemented(stream);
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAt(UINT64 /*position*/,
                                                abi::IOutputStream** stream) override {
        STANDIN_ENTER(Derived::class_name, "GetOutputStreamAt");
        return not_implemented(stream);
    }
    HRESULT STDMETHODCALLTYPE get_Position(UINT64* value) override {
        STANDIN_ENTER(Derived::class_name, "get_Position");
        if (value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        *value = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(UINT64 position) override {
        STANDIN_ENTER(Derived::class_name, "Seek");
        std::lock_guard lock(mutex_);
        position_ = position;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloneStream(abi::IRandomAccessStream** stream) override {
        STANDIN_ENTER(Derived::class_name, "CloneStream");
        return not_implemented(stream);
    }
    HRESULT STDMETHODCALLTYPE get_CanRead(boolean* value) override {
        STANDIN_ENTER(Derived::class_name, "get_CanRead");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = self().readable() ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanWrite(boolean* value) override {
        STANDIN_ENTER(Derived::class_name, "get_CanWrite");
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = self().writable() ? 1 : 0;
        return S_OK;
    }

    // ---- IStandinStreamAccess --------------------------------------------------------------
    HRESULT STDMETHODCALLTYPE ReadAt(UINT64 offset, BYTE* buffer, UINT32 count,
                                     UINT32* read) override {
        STANDIN_ENTER(Derived::class_name, "ReadAt");
        if (read == nullptr || (buffer == nullptr && count > 0)) {
            return E_POINTER;
        }
        *read = 0;
        if (!self().readable()) {
            return E_ACCESSDENIED;
        }
        std::lock_guard lock(mutex_);
        return self().read_at(offset, buffer, count, read);
    }
    HRESULT STDMETHODCALLTYPE WriteAt(UINT64 offset, const BYTE* buffer, UINT32 count) override {
        STANDIN_ENTER(Derived::class_name, "WriteAt");
        if (buffer == nullptr && count > 0) {
            return E_POINTER;
        }
        if (!self().writable()) {
            return E_ACCESSDENIED;
        }
        if (offset + count < offset) {
            return E_INVALIDARG;  // past the largest offset there is
        }
        std::lock_guard lock(mutex_);
        return self().write_at(offset, buffer, count);
    }
    HRESULT STDMETHODCALLTYPE GetSize(UINT64* size) override {
        STANDIN_ENTER(Derived::class_name, "GetSize");
        return read_size(size);
    }
    HRESULT STDMETHODCALLTYPE SetSize(UINT64 size) override {
        STANDIN_ENTER(Derived::class_name, "SetSize");
        return change_size(size);
    }
    HRESULT STDMETHODCALLTYPE GetFileIdentity(UINT64* device, UINT64* file) override {
        STANDIN_ENTER(Derived::class_name, "GetFileIdentity");
        if (device == nullptr || file == nullptr) {
            return E_POINTER;
        }
        *device = 0;
        *file = 0;
        return self().file_identity(device, file);
    }
    HRESULT STDMETHODCALLTYPE BeginWriting() override {
        STANDIN_ENTER(Derived::class_name, "BeginWriting");
        if (!self().writable()) {
            return E_ACCESSDENIED;
        }
        std::lock_guard lock(mutex_);
        if (claimed_) {
            return HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
        }
        if (const HRESULT hr = self().claim_writer(); FAILED(hr)) {
            return hr;
        }
        claimed_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndWriting() override {
        STANDIN_ENTER(Derived::class_name, "EndWriting");
        std::lock_guard lock(mutex_);
        if (!claimed_) {
            return E_ILLEGAL_METHOD_CALL;
        }
        claimed_ = false;
        self().release_writer();
        return S_OK;
    }

    const char* runtime_class_name() const noexcept { return Derived::class_name; }
    const char* query_injection_name() const noexcept { return Derived::class_name; }

  protected:
    random_access_stream() noexcept = default;

    std::mutex mutex_;  // guards position_, claimed_ and Derived's storage

  private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }

    template <typename I>
    static HRESULT not_implemented(I** out) noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return E_NOTIMPL;
    }

    HRESULT read_size(UINT64* size) {
        if (size == nullptr) {
            return E_POINTER;
        }
        std::lock_guard lock(mutex_);
        return self().size(size);
    }
    HRESULT change_size(UINT64 size) {
        if (!self().writable()) {
            return E_ACCESSDENIED;
        }
        std::lock_guard lock(mutex_);
        return self().resize(size);
    }

    UINT64 position_ = 0;   // lock held
    bool claimed_ = false;  // lock held: BeginWriting's claim is held
};

}  // namespace zorbic::standin
