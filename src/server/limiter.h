// Limits on failed password attempts. Each key (a target device ID, or a source address) has a
// count of failures; the first `free_failures` cost nothing, every later one locks the key for
// a time that doubles from `lockout_base` up to `lockout_cap`. A key is forgotten once it has
// been quiet (no failure, no lockout running) for `memory`. Pure bookkeeping: the caller passes
// the time, so tests need no clock. Not thread-safe: the server uses it on its loop's thread
// only; nothing here blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zumar {

struct LimiterSettings {
    unsigned free_failures = 5;
    std::chrono::milliseconds lockout_base{60 * 1000};
    std::chrono::milliseconds lockout_cap{60 * 60 * 1000};
    std::chrono::milliseconds memory{24 * 60 * 60 * 1000};
    // Keys tracked at once. When the table is full of live keys a new key is not admitted: an
    // attacker who floods the table must not thereby escape the limits.
    std::size_t max_tracked = 100000;
};

class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    explicit AttemptLimiter(LimiterSettings settings) : settings_(settings) {}

    enum class Verdict { allowed, locked, table_full };
    struct Admission {
        Verdict verdict = Verdict::allowed;
        std::chrono::milliseconds remaining{0}; // of the lockout, when locked
    };

    // May an attempt against `key` be checked now? Does not change the count.
    Admission admit(std::string_view key, Time now);

    // Counts one failure for `key` and returns the lockout it starts (zero while the failure was
    // free). A key that cannot be tracked (table full) is ignored and gives zero.
    std::chrono::milliseconds record_failure(std::string_view key, Time now);

    // Drops every key that has been quiet for `memory`. Called now and then by the owner.
    void sweep(Time now);

    std::size_t tracked() const { return records_.size(); }

    // The lockout that the n-th failure in a row starts (n counts from 1).
    std::chrono::milliseconds lockout_after(unsigned failures) const;

private:
    struct Record {
        unsigned failures = 0;
        Time last_failure{};
        Time locked_until{};
    };

    bool forgotten(const Record& r, Time now) const;

    LimiterSettings settings_;
    std::unordered_map<std::string, Record> records_;
};

} // namespace zumar
