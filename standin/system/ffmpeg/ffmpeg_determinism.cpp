// Allocations of x264's that start zeroed (see ffmpeg_determinism.h).
//
// x264 takes its memory from the C library's memalign through its own import slot (its PLT's
// entry in the global offset table). Once, when the engine loads and before any encoder is
// opened, that one slot of libx264's is pointed at zeroed_memalign below: memalign, then zeros,
// as fresh pages would be. Nothing else in the process changes, so every other allocation keeps
// the C library's own speed. Where the library or its slot can't be found (another C library, a
// static x264, a format that isn't ELF), nothing is changed and the engine runs as before.
// The blocks x264 makes inside an x264_encoding_scope take a second, named path to the same
// fill, for the leak check (see the header); whether a thread is in one is kept under a key.
#include "standin/system/ffmpeg/ffmpeg_determinism.h"

#include <cstdlib>  // defines __GLIBC__ on that C library
#include <cstring>

#if defined(__GLIBC__) && defined(__ELF__)
#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace zorbic::standin::ffmpeg {

#if defined(__GLIBC__) && defined(__ELF__)
namespace {

// Whether the calling thread is inside an x264_encoding_scope: non-null under the key. A key of
// the thread library's rather than a thread_local, so that this library, loaded at run time,
// gives no thread a TLS block of its own to allocate (and the leak check to walk).
struct scope_key {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, nullptr) == 0;
};
const scope_key encoding_key;  // made when the library loads, before any encoder runs

bool encoding_pictures() noexcept {
    return encoding_key.made && pthread_getspecific(encoding_key.key) != nullptr;
}

}  // namespace

x264_encoding_scope::x264_encoding_scope() noexcept
    : outer_(encoding_key.made ? pthread_getspecific(encoding_key.key) : nullptr) {
    if (encoding_key.made) {
        static const char inside = 0;
        (void)pthread_setspecific(encoding_key.key, &inside);
    }
}

x264_encoding_scope::~x264_encoding_scope() {
    if (encoding_key.made) {
        (void)pthread_setspecific(encoding_key.key, outer_);
    }
}
#else
x264_encoding_scope::x264_encoding_scope() noexcept : outer_(nullptr) {}
x264_encoding_scope::~x264_encoding_scope() = default;
#endif

#if defined(__GLIBC__) && defined(__ELF__)
// The dynamic section gives addresses as integers, and the slot to point is one of them.
// NOLINTBEGIN(performance-no-int-to-ptr)
namespace {

// x264 asks for its large buffers aligned to a huge page and then advises the kernel to back
// them with huge pages; advice given after the fill would come too late, the fill having
// faulted the range in as small pages (a tenth of the throughput of eight runs side by side).
constexpr std::size_t huge_page = std::size_t{2} << 20;

// x264's memalign: a block whose bytes are all zero, its huge pages advised first as x264
// would. Any thread. Inlined into each of the two functions below, so that the leak check's
// record of the block names the one that made it.
[[gnu::always_inline]] inline void* zeroed_block(std::size_t alignment, std::size_t size) noexcept {
    void* block = memalign(alignment, size);
    if (block == nullptr) {
        return nullptr;
    }
    // x264's own rounding: up to the next huge page when the size is within an eighth of it.
    const std::size_t advised = (size + huge_page / 8) & ~(huge_page - 1);
    if (alignment == huge_page && advised != 0) {
        (void)madvise(block, advised, MADV_HUGEPAGE);
    }
    std::memset(block, 0, size);
    return block;
}

// The blocks of an x264_encoding_scope (see ffmpeg_determinism.h). Named in
// tests/sanitizers/lsan.supp: it must stay a function of its own.
[[gnu::noinline]] void* x264_picture_memalign(std::size_t alignment, std::size_t size) noexcept {
    return zeroed_block(alignment, size);
}

// What libx264's import slot points at.
void* zeroed_memalign(std::size_t alignment, std::size_t size) noexcept {
    if (encoding_pictures()) {
        return x264_picture_memalign(alignment, size);
    }
    return zeroed_block(alignment, size);
}

// Points one import slot at `target`. A slot under RELRO (bound at load, then sealed read-only)
// is made writable for the write and sealed again; a lazily bound library's slot is writable
// already. False when the page can't be made writable.
bool point_slot_at(void** slot, void* target, bool sealed) noexcept {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) {
        return false;
    }
    const auto page =
        reinterpret_cast<std::uintptr_t>(slot) & ~(static_cast<std::uintptr_t>(page_size) - 1);
    void* start = reinterpret_cast<void*>(page);
    const auto length = static_cast<std::size_t>(page_size);
    // Writable for the write in any case: a slot's page that isn't sealed is writable already,
    // and asking again costs nothing where a write to a read-only page would crash.
    if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    *slot = target;  // no encoder is open yet: nothing reads the slot meanwhile
    if (sealed) {
        (void)mprotect(start, length, PROT_READ);
    }
    return true;
}

struct dynamic_tables {
    std::uintptr_t sealed_start = 0;  // the RELRO range, [sealed_start, sealed_end)
    std::uintptr_t sealed_end = 0;
    const ElfW(Sym) * symbols = nullptr;
    const char* names = nullptr;
    const ElfW(Rela) * plt_relocations = nullptr;
    std::size_t plt_bytes = 0;
    const ElfW(Rela) * relocations = nullptr;
    std::size_t relocation_bytes = 0;
};

// The tables of a loaded object's dynamic section, as the dynamic linker left them (addresses
// already relocated on glibc).
dynamic_tables tables_of(const dl_phdr_info& object) noexcept {
    dynamic_tables tables;
    for (ElfW(Half) i = 0; i < object.dlpi_phnum; ++i) {
        if (object.dlpi_phdr[i].p_type == PT_GNU_RELRO) {
            tables.sealed_start = object.dlpi_addr + object.dlpi_phdr[i].p_vaddr;
            tables.sealed_end = tables.sealed_start + object.dlpi_phdr[i].p_memsz;
        }
        if (object.dlpi_phdr[i].p_type != PT_DYNAMIC) {
            continue;
        }
        const auto* entry =
            reinterpret_cast<const ElfW(Dyn)*>(object.dlpi_addr + object.dlpi_phdr[i].p_vaddr);
        bool plt_is_rela = true;
        for (; entry->d_tag != DT_NULL; ++entry) {
            switch (entry->d_tag) {
                case DT_SYMTAB:
                    tables.symbols = reinterpret_cast<const ElfW(Sym)*>(entry->d_un.d_ptr);
                    break;
                case DT_STRTAB:
                    tables.names = reinterpret_cast<const char*>(entry->d_un.d_ptr);
                    break;
                case DT_JMPREL:
                    tables.plt_relocations = reinterpret_cast<const ElfW(Rela)*>(entry->d_un.d_ptr);
                    break;
                case DT_PLTRELSZ:
                    tables.plt_bytes = entry->d_un.d_val;
                    break;
                case DT_PLTREL:
                    plt_is_rela = entry->d_un.d_val == DT_RELA;
                    break;
                case DT_RELA:
                    tables.relocations = reinterpret_cast<const ElfW(Rela)*>(entry->d_un.d_ptr);
                    break;
                case DT_RELASZ:
                    tables.relocation_bytes = entry->d_un.d_val;
                    break;
                default:
                    break;
            }
        }
        if (!plt_is_rela) {  // REL-format import tables (32-bit x86): not looked into
            tables.plt_relocations = nullptr;
            tables.plt_bytes = 0;
        }
    }
    return tables;
}

#if defined(__LP64__)
std::size_t symbol_of(const ElfW(Rela) & relocation) noexcept {
    return ELF64_R_SYM(relocation.r_info);
}
#else
std::size_t symbol_of(const ElfW(Rela) & relocation) noexcept {
    return ELF32_R_SYM(relocation.r_info);
}
#endif

// Points every import slot of `object` for memalign at zeroed_memalign; the count pointed.
int redirect_memalign(const dl_phdr_info& object) noexcept {
    const dynamic_tables tables = tables_of(object);
    if (tables.symbols == nullptr || tables.names == nullptr) {
        return 0;
    }
    int pointed = 0;
    const auto each = [&](const ElfW(Rela)* relocations, std::size_t bytes) {
        if (relocations == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < bytes / sizeof(ElfW(Rela)); ++i) {
            const std::size_t symbol = symbol_of(relocations[i]);
            if (symbol == 0 ||
                std::strcmp(tables.names + tables.symbols[symbol].st_name, "memalign") != 0) {
                continue;
            }
            const std::uintptr_t address = object.dlpi_addr + relocations[i].r_offset;
            const bool sealed = address >= tables.sealed_start && address < tables.sealed_end;
            if (point_slot_at(reinterpret_cast<void**>(address),
                              reinterpret_cast<void*>(&zeroed_memalign), sealed)) {
                ++pointed;
            }
        }
    };
    each(tables.plt_relocations, tables.plt_bytes);
    each(tables.relocations, tables.relocation_bytes);
    return pointed;
}

int visit(dl_phdr_info* object, std::size_t /*size*/, void* pointed) noexcept {
    const char* name = object->dlpi_name;
    if (name != nullptr && std::strstr(name, "/libx264.so") != nullptr) {
        *static_cast<int*>(pointed) += redirect_memalign(*object);
    }
    return 0;
}

}  // namespace
// NOLINTEND(performance-no-int-to-ptr)

int make_allocations_repeatable() noexcept {
    int pointed = 0;
    dl_iterate_phdr(&visit, &pointed);
    return pointed;
}
#else
int make_allocations_repeatable() noexcept { return 0; }
#endif

}  // namespace zorbic::standin::ffmpeg
