/*
 * Attempt-limiter bookkeeping over one string-keyed map: admit only reads records and may erase a
 * forgotten one, record_failure creates or bumps a record and sets its lockout from lockout_after,
 * and sweep erases every record forgotten() reports quiet.
 */
#include "server/limiter.h"

#include <algorithm>

namespace zumar {

std::chrono::milliseconds AttemptLimiter::lockout_after(unsigned failures) const {
    if (failures <= settings_.free_failures) {
        return std::chrono::milliseconds{0};
    }
    // Doubling stops as soon as the cap is reached, so the shift never overflows.
    auto lockout = settings_.lockout_base;
    // Defaults (5 free, 60 s base, 1 h cap): failure 6 skips the loop and gives 60 s, failure 7
    // gives 120 s, and failure 12 doubles six times to 3840 s, which min trims to 3600 s.
    for (unsigned n = settings_.free_failures + 1; n < failures; ++n) {
        if (lockout >= settings_.lockout_cap) {
            break;
        }
        lockout *= 2;
    }
    return std::min(lockout, settings_.lockout_cap);
}

bool AttemptLimiter::forgotten(const Record& r, Time now) const {
    // A record still locked is kept even after `memory` has passed, so a long lockout cannot be
    // dropped early.
    return now >= r.locked_until && now - r.last_failure >= settings_.memory;
}

AttemptLimiter::Admission AttemptLimiter::admit(std::string_view key, Time now) {
    auto it = records_.find(std::string(key));
    if (it != records_.end()) {
        if (forgotten(it->second, now)) {
            records_.erase(it);
            return {};
        }
        if (now < it->second.locked_until) {
            return {Verdict::locked,
                    std::chrono::ceil<std::chrono::milliseconds>(it->second.locked_until - now)};
        }
        return {};
    }
    if (records_.size() >= settings_.max_tracked) {
        sweep(now);
        if (records_.size() >= settings_.max_tracked) {
            return {Verdict::table_full, {}};
        }
    }
    return {};
}

std::chrono::milliseconds AttemptLimiter::record_failure(std::string_view key, Time now) {
    auto it = records_.find(std::string(key));
    // A forgotten record is reset in place, not erased, so the count restarts at one without
    // needing a new table slot.
    if (it != records_.end() && forgotten(it->second, now)) {
        it->second = Record{};
    }
    if (it == records_.end()) {
        if (records_.size() >= settings_.max_tracked) {
            return std::chrono::milliseconds{0};
        }
        it = records_.emplace(std::string(key), Record{}).first;
    }
    Record& r = it->second;
    r.failures += 1;
    r.last_failure = now;
    auto lockout = lockout_after(r.failures);
    if (lockout.count() > 0) {
        r.locked_until = now + lockout;
    }
    return lockout;
}

void AttemptLimiter::sweep(Time now) {
    std::erase_if(records_, [&](const auto& kv) { return forgotten(kv.second, now); });
}

} // namespace zumar
