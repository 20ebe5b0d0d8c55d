// gdop::Window_Fold against the plain per-epoch reduction of each node, on
// tiny grids: both counter widths (windows of up to 65535 epochs count in 16
// bits, longer ones in 32), the counters at their limits, ties, values
// equal to the threshold, NaN and infinity, blocks of every size (the lane
// loops' tails) in no particular order. The lanes are the map kernels'
// (GDOP_FORCE_KERNEL picks them: tools/ci/native.sh runs this suite with
// each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "gdop/engine.hpp"

namespace {

using gdop::Window_Reduce;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kThreshold_m = 8000.0, kStep_s = 60.0, kT0 = 1798070400.0;

// What each epoch's nodes hold.
enum class Pattern {
    kMixed,      // random: NaN, infinity, ties, the threshold itself, above, below
    kAllBelow,   // every epoch below
    kNoneBelow,  // never below: the threshold itself, NaN and infinity in turn
    kOneBelow,   // below only at one epoch per node (runs before and after)
};

struct Case {
    const char* name;
    std::int64_t epochs;
    std::size_t nodes;
    Pattern pattern;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The value of node k at epoch e, m.
double Value(const Case& c, std::int64_t e, std::size_t k) {
    switch (c.pattern) {
        case Pattern::kAllBelow:
            return 100.0 + static_cast<double>((e + static_cast<std::int64_t>(k)) % 7);
        case Pattern::kNoneBelow: {
            const double v[] = {kThreshold_m, kNaN, kInf, 9000.0};
            return v[(e + static_cast<std::int64_t>(k)) % 4];
        }
        case Pattern::kOneBelow:
            return e == (static_cast<std::int64_t>(k) * 977) % c.epochs ? 10.0 : kNaN;
        default: {
            // One draw per (epoch, node), so the order of the blocks does not
            // matter; few distinct values, so that ties happen.
            std::uint64_t h = static_cast<std::uint64_t>(e) * 1000003u + k;  // splitmix64
            h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9u;
            h = (h ^ (h >> 27)) * 0x94d049bb133111ebu;
            const int d = static_cast<int>((h ^ (h >> 31)) % 10);
            return d == 0 ? kNaN : d == 1 ? kInf : d == 2 ? kThreshold_m : 1000.0 * (d + 3);
        }
    }
}

// The reduction of node k done plainly: every epoch in turn, 64-bit
// counters. out the reduced GDOP, figure the second figure (NaN: none),
// with the epochs with a value (the mean's count).
struct Plain {
    double out = kNaN, figure = kNaN;
    std::int64_t with = 0;
};

Plain Reduce_Plainly(const Case& c, Window_Reduce r, std::size_t k) {
    double least = kNaN, most = kNaN, sum = 0.0, when = kNaN;
    std::int64_t with = 0, below = 0, run = 0, longest = 0;
    for (std::int64_t e = 0; e < c.epochs; ++e) {
        const double v = Value(c, e, k);
        const bool has = !std::isnan(v);
        if (has && (std::isnan(least) || v < least)) {
            least = v;
            when = kT0 + kStep_s * static_cast<double>(e);
        }
        if (has && (std::isnan(most) || v > most)) most = v;
        if (has) {
            sum += v;
            ++with;
        }
        if (v < kThreshold_m) {
            ++below;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    switch (r) {
        case Window_Reduce::kMax:
            return {most, kNaN};
        case Window_Reduce::kMean:
            return {with > 0 ? sum / static_cast<double>(with) : kNaN, kNaN, with};
        case Window_Reduce::kArgmin:
            return {least, when};
        case Window_Reduce::kBelow:
            return {least, static_cast<double>(below) / static_cast<double>(c.epochs)};
        case Window_Reduce::kLongestGap:
            return {least, static_cast<double>(longest) * kStep_s};
        default:
            return {least, kNaN};
    }
}

// Blocks of sizes 1, 2, 3, ... (the lanes' tails and a few full groups),
// the last taking the rest.
std::vector<std::size_t> Block_Starts(std::size_t n) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0, size = 1; at < n; at += size++)
        starts.push_back(at);
    starts.push_back(n);
    return starts;
}

bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

class Window_Fold_Test : public ::testing::TestWithParam<Case> {};

TEST_P(Window_Fold_Test, EqualsThePlainReductionAtEveryNode) {
    const Case& c = GetParam();
    const std::vector<std::size_t> starts = Block_Starts(c.nodes);
    const std::size_t blocks = starts.size() - 1;
    const Window_Reduce kinds[] = {Window_Reduce::kMin,   Window_Reduce::kMax,
                                   Window_Reduce::kMean,  Window_Reduce::kArgmin,
                                   Window_Reduce::kBelow, Window_Reduce::kLongestGap};
    std::vector<double> v(c.nodes);
    for (const Window_Reduce r : kinds) {
        SCOPED_TRACE("reduction " + std::to_string(static_cast<int>(r)));
        gdop::Window_Fold fold(r, c.nodes, c.epochs, kThreshold_m);
        std::vector<double> out(c.nodes, -1.0), figure(c.nodes, -1.0);
        for (std::int64_t e = 0; e < c.epochs; ++e) {
            for (std::size_t k = 0; k < c.nodes; ++k)
                v[k] = Value(c, e, k);
            const double t = kT0 + kStep_s * static_cast<double>(e);
            // Every other epoch the blocks come last first.
            for (std::size_t q = 0; q < blocks; ++q) {
                const std::size_t b = e % 2 ? blocks - 1 - q : q;
                const std::size_t first = starts[b], count = starts[b + 1] - first;
                if (e == 0)
                    fold.Start(first, count, v.data() + first, t, out.data());
                else
                    fold.Add(first, count, v.data() + first, t, out.data());
                if (e + 1 == c.epochs)
                    fold.Finish(first, count, out.data(), kStep_s, figure.data());
            }
        }
        const bool has_figure = gdop::Window_Fold::Has_Figure(r);
        for (std::size_t k = 0; k < c.nodes; ++k) {
            const Plain want = Reduce_Plainly(c, r, k);
            ASSERT_TRUE(Same(out[k], want.out))
                << "node " << k << ": " << out[k] << " not " << want.out;
            if (has_figure)
                ASSERT_TRUE(Same(figure[k], want.figure))
                    << "node " << k << ": figure " << figure[k] << " not " << want.figure;
            else
                ASSERT_EQ(figure[k], -1.0) << "node " << k << ": a figure written";
            if (r == Window_Reduce::kMean) {
                ASSERT_EQ(fold.Count(k), want.with) << "node " << k << ": epochs with a value";
            }
        }
    }
}

// 65535 epochs is the last window counted in 16 bits, 65536 the first in 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, Window_Fold_Test,
    ::testing::Values(Case{"Mixed", 40, 61, Pattern::kMixed},
                      Case{"OneEpoch", 1, 23, Pattern::kMixed},
                      Case{"OneBelow", 50, 29, Pattern::kOneBelow},
                      Case{"AllBelowAt16BitLimit", 65535, 3, Pattern::kAllBelow},
                      Case{"NoneBelowAt16BitLimit", 65535, 3, Pattern::kNoneBelow},
                      Case{"AllBelowPast16Bits", 65536, 3, Pattern::kAllBelow},
                      Case{"NoneBelowPast16Bits", 65536, 3, Pattern::kNoneBelow},
                      Case{"OneBelowPast16Bits", 70001, 3, Pattern::kOneBelow},
                      Case{"MixedPast16Bits", 65537, 2, Pattern::kMixed}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Window_Fold, RefusesWhatItCannotCount) {
    EXPECT_THROW(gdop::Window_Fold(Window_Reduce::kMin, 4, 0), gdop::Input_Error);
    EXPECT_THROW(gdop::Window_Fold(Window_Reduce::kMin, 4, std::int64_t{1} << 32),
                 gdop::Input_Error);
    EXPECT_THROW(gdop::Window_Fold(Window_Reduce::kBelow, 4, 10), gdop::Input_Error);
    EXPECT_THROW(gdop::Window_Fold(Window_Reduce::kLongestGap, 4, 10, -1.0), gdop::Input_Error);
    EXPECT_NO_THROW(gdop::Window_Fold(Window_Reduce::kMax, 4, 10));
}

// A place's timeline: the run ending at each row, the share below, the
// longest run and the row ending its first occurrence.
struct Timeline_Case {
    const char* name;
    std::vector<double> gdop_m;  // NaN: no fix at that epoch
    std::vector<std::int64_t> run;
    double below_fraction;
    std::int64_t longest;
    std::size_t longest_end;
};

void PrintTo(const Timeline_Case& c, std::ostream* os) {
    *os << c.name;
}

class Coverage_Test : public ::testing::TestWithParam<Timeline_Case> {};

TEST_P(Coverage_Test, CountsRunsOfEpochsNotBelow) {
    const Timeline_Case& c = GetParam();
    gdop::Target_Timeline tl;
    for (std::size_t k = 0; k < c.gdop_m.size(); ++k) {
        gdop::Timeline_Row r;
        r.t_utc_s = kT0 + kStep_s * static_cast<double>(k);
        r.ellipse.gdop_m = std::isnan(c.gdop_m[k]) ? 1.0 : c.gdop_m[k];  // 1 m, but no fix
        r.ellipse.status =
            std::isnan(c.gdop_m[k]) ? gdop::Node_Status::kNoFix : gdop::Node_Status::kValue;
        tl.rows.push_back(r);
    }
    const gdop::Timeline_Coverage got = gdop::Coverage_Of(tl, kThreshold_m);
    EXPECT_EQ(got.run, c.run);
    EXPECT_TRUE(Same(got.below_fraction, c.below_fraction)) << got.below_fraction;
    EXPECT_EQ(got.longest, c.longest);
    EXPECT_EQ(got.longest_end, c.longest_end);
    EXPECT_EQ(got.Longest_Gap_s(kStep_s), static_cast<double>(c.longest) * kStep_s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Coverage_Test,
    ::testing::Values(
        Timeline_Case{"Empty", {}, {}, kNaN, 0, 0},
        Timeline_Case{"AlwaysBelow", {10.0, 20.0, 7999.0}, {0, 0, 0}, 1.0, 0, 3},
        // The threshold itself is not below; a row without a fix is not
        // below whatever its number.
        Timeline_Case{
            "ThresholdAndNoFix", {kThreshold_m, kNaN, 10.0, 9000.0}, {1, 2, 0, 1}, 0.25, 2, 1},
        // Two runs of 2: the first one is the one reported.
        Timeline_Case{"FirstOfEqualRuns", {9e3, 9e3, 1.0, 9e3, 9e3}, {1, 2, 0, 1, 2}, 0.2, 2, 1},
        // A longest run of one, ending at the first row.
        Timeline_Case{"GapAtTheStart", {9e3, 1.0, 1.0}, {1, 0, 0}, 2.0 / 3.0, 1, 0},
        Timeline_Case{"GapAtTheEnd", {1.0, 9e3, 9e3, 9e3}, {0, 1, 2, 3}, 0.25, 3, 3}),
    [](const ::testing::TestParamInfo<Timeline_Case>& i) { return std::string(i.param.name); });

}  // namespace
