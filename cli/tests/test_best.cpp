// The best candidate per node (gdop compare --area) against each
// candidate's own maps: the scenario with that candidate in its slot, one
// engine per epoch, as gdop map computes it.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "best.h"
#include "support/test_support.h"

namespace {

const std::string kCandidates = std::string(GDOP_EXAMPLES_DIR) + "/candidates.toml";
constexpr double kT0 = 1798070400.0;  // 2026-12-24T00:00:00Z

struct Best_Case {
    const char* name;
    std::vector<double> epochs;  // h after 2026-12-24T00:00:00Z
    gdop_cli::Rank_By rank;
    double threshold_km;
};

void PrintTo(const Best_Case& c, std::ostream* os) {
    *os << c.name;
}

class Best_Candidate : public ::testing::TestWithParam<Best_Case> {};

// Each candidate's figure per node from its own maps: the least GDOP of the
// epochs, or the fraction of them below the threshold.
std::vector<std::vector<double>> Own_Figures(const gdop::Scenario& s, const Best_Case& c,
                                             std::vector<std::vector<double>>* least) {
    std::vector<std::vector<double>> out;
    for (const gdop::Candidate& cand : s.candidates) {
        gdop::Scenario trial = s;
        trial.satellites[static_cast<std::size_t>(cand.slot)] = cand.satellite;
        trial.candidates.clear();
        std::vector<double> lo, below;
        for (double h : c.epochs) {
            const gdop::Map m = gdop::Engine(trial, kT0 + 3600.0 * h).Compute_Map(std::nullopt);
            lo.resize(m.gdop_m.size(), std::nan(""));
            below.resize(m.gdop_m.size(), 0.0);
            for (std::size_t k = 0; k < lo.size(); ++k) {
                const double v = m.gdop_m[k];
                if (!std::isnan(v) && (std::isnan(lo[k]) || v < lo[k])) lo[k] = v;
                if (v < c.threshold_km * 1000.0) below[k] += 1.0;
            }
        }
        for (double& b : below)
            b /= static_cast<double>(c.epochs.size());
        least->push_back(lo);
        out.push_back(c.rank == gdop_cli::Rank_By::kBelow ? below : lo);
    }
    return out;
}

TEST_P(Best_Candidate, IsTheBestOfTheCandidatesOwnMaps) {
    const Best_Case& c = GetParam();
    gdop::Scenario s = gdop::Load_Scenario(kCandidates);
    s.area = gdop::Area{-60.0, 84.0, -80.0, 100.0, 4.0};  // some nodes see no relay
    std::vector<double> epochs;
    for (double h : c.epochs)
        epochs.push_back(kT0 + 3600.0 * h);
    const gdop_cli::Best_Map b =
        gdop_cli::Best_Candidate_Map(s, epochs, c.rank, c.threshold_km, gdop::Run_Options{});
    std::vector<std::vector<double>> least;
    const std::vector<std::vector<double>> own = Own_Figures(s, c, &least);
    const bool below = c.rank == gdop_cli::Rank_By::kBelow;
    std::size_t served = 0, none = 0, later = 0;
    for (std::size_t k = 0; k < b.best_index.size(); ++k) {
        // The first candidate of the best figure; none where no candidate
        // has one (below: none is ever below).
        std::size_t want = 0;
        for (std::size_t q = 0; q < own.size(); ++q) {
            const double v = own[q][k];
            const bool ok = below ? v > 0.0 : !std::isnan(v);
            if (ok && (want == 0 || (below ? v > own[want - 1][k] : v < own[want - 1][k])))
                want = q + 1;
        }
        if (want == 0) {
            EXPECT_TRUE(std::isnan(b.best_index[k]) && std::isnan(b.map.gdop_m[k])) << k;
            ++none;
            continue;
        }
        ASSERT_EQ(b.best_index[k], static_cast<double>(want)) << k;
        EXPECT_TRUE(gdop_test::SameBits(b.map.gdop_m[k], least[want - 1][k])) << k;
        if (below) {
            EXPECT_TRUE(gdop_test::SameBits(b.below_fraction[k], own[want - 1][k])) << k;
        }
        EXPECT_EQ(b.map.mask[k], gdop::Node_Status::kValue);
        ++served;
        later += want > 1;
    }
    EXPECT_GT(served, 0u);
    EXPECT_GT(none, 0u);
    EXPECT_GT(later, 0u);  // not the first candidate everywhere
}

INSTANTIATE_TEST_SUITE_P(
    Ranks, Best_Candidate,
    ::testing::Values(
        Best_Case{"at_one_epoch", {6.0}, gdop_cli::Rank_By::kBest, std::nan("")},
        Best_Case{"window_least", {0.0, 5.0, 11.0, 17.0}, gdop_cli::Rank_By::kBest, std::nan("")},
        Best_Case{"window_below", {0.0, 5.0, 11.0, 17.0}, gdop_cli::Rank_By::kBelow, 12.0}),
    gdop_test::CaseName());

}  // namespace
