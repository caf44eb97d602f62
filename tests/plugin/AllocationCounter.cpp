/*
 * Replaces the global allocation functions so that a per-thread counter sees each heap allocation
 * made while armed. With glibc and no sanitizer, malloc and its relatives are replaced too,
 * forwarding to glibc's internal entry points. Every operator new goes through allocate or
 * allocateAligned, which count once and disarm around their inner malloc. Every delete frees with
 * std::free to match. Tests call arm(), run the code under test and read the count from disarm();
 * counts() and countsMalloc() say what this build can see.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Plain thread_locals without constructors: safe to touch from inside the allocator, even while a
// thread is being set up.
thread_local bool armed = false;
thread_local long long allocations = 0;

// Marked maybe_unused because under ThreadSanitizer neither the malloc nor the operator new
// replacements are compiled, which leaves nothing to call it.
[[maybe_unused]] inline void note()
{
    if (armed)
        ++allocations;
}
} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports sanitizers through __has_feature and GCC through predefined macros, so both are
// checked and either one sets the flag.
#define VELMORA_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZED 1
#endif
// ThreadSanitizer's runtime defines operator new itself and will not share it: there nothing is
// counted, and the tests that need a count skip that part.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_THREAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMORA_THREAD_SANITIZED 1
#endif

// Sanitizers bring their own malloc; there only operator new is counted.
#if defined(__GLIBC__) && !defined(VELMORA_SANITIZED)
#define VELMORA_COUNT_MALLOC 1

extern "C"
{
    // These reach glibc's allocator directly, so the replacements below never call back into
    // themselves.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);

    void* malloc (size_t size) noexcept
    {
        note();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        note();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, size_t size) noexcept
    {
        note();
        return __libc_realloc (pointer, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        note();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        note();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}
#else
#define VELMORA_COUNT_MALLOC 0
#endif

#if !defined(VELMORA_THREAD_SANITIZED)
namespace
{
void* allocate (std::size_t size)
{
    note();
    // With malloc counted as well, the inner call must not count the same allocation twice.
    const bool wasArmed = armed;
    armed = false;
    // A zero-size request becomes 1 byte, so operator new still returns a distinct non-null
    // pointer; a null from malloc becomes bad_alloc.
    void* p = std::malloc (size == 0 ? 1 : size);
    armed = wasArmed;
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    note();
    const bool wasArmed = armed;
    armed = false;
    void* p = nullptr;
    const auto a = static_cast<std::size_t> (alignment);
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller ones, for
    // example 4 on a 64-bit build, are raised to 8. With armed false, the replaced posix_memalign
    // does not count again.
    if (posix_memalign (&p, a < sizeof (void*) ? sizeof (void*) : a, size == 0 ? 1 : size) != 0)
        p = nullptr;
    armed = wasArmed;
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms reuse allocate and turn its bad_alloc into nullptr.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}

void operator delete (void* p) noexcept
{
    // Every new here takes its memory from malloc or posix_memalign, so free releases it; size and
    // alignment hints are not needed.
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
#endif

namespace AllocationCounter
{
void arm()
{
    // The count is reset before arming and only on the calling thread; other threads' counters are
    // untouched.
    allocations = 0;
    armed = true;
}

long long disarm()
{
    armed = false;
    // The count is left in place, so a second disarm returns the same number.
    return allocations;
}

bool countsMalloc()
{
    return VELMORA_COUNT_MALLOC != 0;
}

bool counts()
{
#if defined(VELMORA_THREAD_SANITIZED)
    return false;
#else
    return true;
#endif
}
} // namespace AllocationCounter
