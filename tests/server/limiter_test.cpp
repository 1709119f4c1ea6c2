// The bookkeeping of failed attempts, with the time passed in.
#include "server/limiter.h"

#include <gtest/gtest.h>

namespace zumar {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Verdict = AttemptLimiter::Verdict;

const AttemptLimiter::Time T0{};

LimiterSettings settings(unsigned free, milliseconds base, milliseconds cap,
                         milliseconds memory = 1h, std::size_t max_tracked = 100) {
    return {.free_failures = free,
            .lockout_base = base,
            .lockout_cap = cap,
            .memory = memory,
            .max_tracked = max_tracked};
}

TEST(AttemptLimiter, LockoutGrowsFromTheBaseToTheCap) {
    struct Case {
        LimiterSettings s;
        std::vector<long> lockouts_ms; // after failure 1, 2, 3, ...
    };
    const Case cases[] = {
        {settings(5, 60s, 1h),
         {0, 0, 0, 0, 0, 60000, 120000, 240000, 480000, 960000, 1920000, 3600000, 3600000,
          3600000}},
        {settings(0, 1s, 3s), {1000, 2000, 3000, 3000}},
        {settings(2, 5s, 5s), {0, 0, 5000, 5000}},
        // A huge count must not overflow the doubling.
        {settings(1, 1ms, 24h), {0, 1, 2, 4, 8}},
    };
    for (const auto& c : cases) {
        AttemptLimiter limiter(c.s);
        for (std::size_t i = 0; i < c.lockouts_ms.size(); ++i) {
            EXPECT_EQ(limiter.lockout_after(static_cast<unsigned>(i + 1)).count(), c.lockouts_ms[i])
                << "failure " << i + 1;
        }
        EXPECT_EQ(limiter.lockout_after(4000000000u), std::max(c.s.lockout_cap, c.s.lockout_base))
            << "capped at any count";
    }
}

TEST(AttemptLimiter, LocksAfterTheFreeFailuresAndReleasesOnTime) {
    AttemptLimiter limiter(settings(2, 10s, 40s));
    auto t = T0;
    EXPECT_EQ(limiter.record_failure("id", t), 0ms);
    EXPECT_EQ(limiter.admit("id", t).verdict, Verdict::allowed);
    EXPECT_EQ(limiter.record_failure("id", t), 0ms);
    EXPECT_EQ(limiter.record_failure("id", t), 10s);
    auto a = limiter.admit("id", t + 4s);
    EXPECT_EQ(a.verdict, Verdict::locked);
    EXPECT_EQ(a.remaining, 6s);
    EXPECT_EQ(limiter.admit("other", t + 4s).verdict, Verdict::allowed) << "keys are separate";
    EXPECT_EQ(limiter.admit("id", t + 10s).verdict, Verdict::allowed);
    // The count is kept after the lockout ends: the next failure locks for longer.
    EXPECT_EQ(limiter.record_failure("id", t + 10s), 20s);
    EXPECT_EQ(limiter.admit("id", t + 29s).verdict, Verdict::locked);
    EXPECT_EQ(limiter.admit("id", t + 30s).verdict, Verdict::allowed);
}

TEST(AttemptLimiter, QuietKeysAreForgotten) {
    AttemptLimiter limiter(settings(1, 10s, 10s, 1min));
    EXPECT_EQ(limiter.record_failure("id", T0), 0ms);
    EXPECT_EQ(limiter.record_failure("id", T0 + 1s), 10s);
    // Quiet for less than the memory: still counted, the next failure locks again.
    EXPECT_EQ(limiter.record_failure("id", T0 + 50s), 10s);
    // Quiet for the whole memory after the last failure: a fresh start with a free failure.
    EXPECT_EQ(limiter.record_failure("id", T0 + 50s + 1min), 0ms);
    EXPECT_EQ(limiter.tracked(), 1u);
    limiter.sweep(T0 + 50s + 2min - 1ms);
    EXPECT_EQ(limiter.tracked(), 1u);
    limiter.sweep(T0 + 50s + 2min);
    EXPECT_EQ(limiter.tracked(), 0u);
}

TEST(AttemptLimiter, ALockoutOutlastsTheMemory) {
    AttemptLimiter limiter(settings(0, 1h, 1h, 1min));
    EXPECT_EQ(limiter.record_failure("id", T0), 1h);
    limiter.sweep(T0 + 30min);
    EXPECT_EQ(limiter.admit("id", T0 + 30min).verdict, Verdict::locked);
    limiter.sweep(T0 + 1h);
    EXPECT_EQ(limiter.tracked(), 0u);
}

TEST(AttemptLimiter, FullTableAdmitsNoNewKeyUntilOldOnesAreForgotten) {
    AttemptLimiter limiter(settings(3, 1s, 1s, 1min, 2));
    EXPECT_EQ(limiter.record_failure("a", T0), 0ms);
    EXPECT_EQ(limiter.record_failure("b", T0 + 10s), 0ms);
    EXPECT_EQ(limiter.admit("c", T0 + 20s).verdict, Verdict::table_full);
    EXPECT_EQ(limiter.admit("a", T0 + 20s).verdict, Verdict::allowed) << "known keys still pass";
    EXPECT_EQ(limiter.record_failure("c", T0 + 20s), 0ms);
    EXPECT_EQ(limiter.tracked(), 2u) << "an untracked key is not added";
    // Once "a" has been quiet for the memory, admitting a new key makes room.
    EXPECT_EQ(limiter.admit("c", T0 + 1min).verdict, Verdict::allowed);
    EXPECT_EQ(limiter.tracked(), 1u);
}

} // namespace
} // namespace zumar
