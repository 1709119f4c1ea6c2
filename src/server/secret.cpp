#include "server/secret.h"

#include <algorithm>
#include <cstddef>

namespace zumar {

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Every byte position up to the longer length is visited and a missing byte reads as 0, so
    // which branch is taken depends on the lengths alone; a length mismatch by itself already
    // makes the result false.
    unsigned diff = a.size() != b.size() ? 1u : 0u;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= ca ^ cb;
    }
    return diff == 0;
}

void wipe(std::string& secret) {
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        p[i] = 0;
    }
    secret.clear();
    secret.shrink_to_fit();
}

} // namespace zumar
