// Replaces the global operator new of the test program so that a test can count what one call
// allocates. Kept in its own file: the compiler must not see these bodies where it inlines a
// library's new/delete pairs.
#include <cstdlib>
#include <new>

#include "codec_test_util.h"

namespace {
thread_local bool counting = false;
thread_local std::size_t counted = 0;
}  // namespace

void* operator new(std::size_t n) {
    if (counting) {
        counted += n;
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace zumar::test {

std::size_t bytes_allocated_by(const std::function<void()>& run) {
    counted = 0;
    counting = true;
    run();
    counting = false;
    return counted;
}

}  // namespace zumar::test
