// The best candidate per node (gdop compare --area) against each
// candidate's own maps: the scenario with that candidate in its slot, one
// engine per epoch, as gdop map computes it; and its picture, as GDAL reads
// it, in the colours of the candidates that win somewhere only.
#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "best.h"
#include "outputs/outputs.h"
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

// Pixels of the picture at path (GDAL's PNG driver) of exactly each colour
// in want.
std::vector<std::size_t> Pixels_Of(const std::string& path,
                                   const std::vector<std::array<unsigned char, 3>>& want) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    std::vector<std::size_t> count(want.size(), 0);
    if (!ds) return count;
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    std::vector<unsigned char> rgb[3];
    for (int b = 0; b < 3; ++b) {
        rgb[b].resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        if (GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, w, h, rgb[b].data(), w, h,
                         GDT_Byte, 0, 0) != CE_None)
            ADD_FAILURE() << "cannot read band " << b + 1 << " of " << path;
    }
    GDALClose(ds);
    for (std::size_t p = 0; p < rgb[0].size(); ++p)
        for (std::size_t c = 0; c < want.size(); ++c)
            count[c] +=
                rgb[0][p] == want[c][0] && rgb[1][p] == want[c][1] && rgb[2][p] == want[c][2];
    return count;
}

// The picture of the best candidate: each candidate that wins somewhere in
// its own colour, over many pixels; a candidate that wins nowhere (here a
// copy of the first, whose ties go to the first) has none of its colour.
TEST(Best_Picture, ShowsTheWinnersColoursOnly) {
    if (!gdop_outputs::Png_Available()) GTEST_SKIP() << "no PLplot PNG driver";
    gdop::Scenario s = gdop::Load_Scenario(kCandidates);
    s.area = gdop::Area{-60.0, 84.0, -80.0, 100.0, 2.0};
    s.candidates.push_back(s.candidates.front());
    const gdop_cli::Best_Map b = gdop_cli::Best_Candidate_Map(
        s, {kT0 + 6 * 3600.0}, gdop_cli::Rank_By::kBest, std::nan(""), gdop::Run_Options{});
    std::vector<bool> wins(s.candidates.size(), false);
    for (double c : b.best_index)
        if (!std::isnan(c)) wins[static_cast<std::size_t>(c) - 1] = true;
    ASSERT_FALSE(wins.back());
    std::vector<std::string> names;
    std::vector<std::array<unsigned char, 3>> colours;
    for (std::size_t c = 0; c < s.candidates.size(); ++c) {
        names.push_back(s.candidates[c].satellite.name);
        colours.push_back(gdop_outputs::Class_Colour(static_cast<int>(c) + 1));
    }
    char path[] = "/tmp/gdop_best_picture_XXXXXX.png";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    gdop_outputs::Write_Class_PNG({fd, path, {}}, s, b.map, b.best_index.data(), names,
                                  gdop_outputs::Colour_Levels(b.map, {}), "legend");
    close(fd);
    const std::vector<std::size_t> pixels = Pixels_Of(path, colours);
    std::remove(path);
    std::size_t shown = 0;
    for (std::size_t c = 0; c < s.candidates.size(); ++c) {
        if (wins[c]) {
            EXPECT_GT(pixels[c], 500u) << names[c];
        } else {
            EXPECT_EQ(pixels[c], 0u) << names[c];
        }
        shown += pixels[c] > 0;
    }
    EXPECT_GE(shown, 2u);  // more than one candidate wins somewhere
}

}  // namespace
