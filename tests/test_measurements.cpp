// Measurement files (gdop/measurements.hpp): what Format_Measurements
// writes, Parse_Measurements reads back to the same bits, with the
// geometry's units in the column names, the reference's pair where the
// scenario has one and the epochs where satellites move; a file that
// cannot be read is named.
#include <gtest/gtest.h>

#include <cstring>
#include <gdop/engine.hpp>
#include <gdop/measurements.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

bool Same_Bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct File_Case {
    const char* name;
    const char* scenario;  // in examples/
    const char* header;    // the first line written
};

void PrintTo(const File_Case& c, std::ostream* os) {
    *os << c.name;
}

class Measurement_File : public ::testing::TestWithParam<File_Case> {};

// Noise-free pairs of emitters about the scenario's area, at epochs an hour
// apart from the scenario's (fixed satellites ignore them), off by a random
// fraction so that every digit of the shortest form counts.
TEST_P(Measurement_File, FormattedTextReadsBackToTheSameBits) {
    const File_Case& c = GetParam();
    const gdop::Scenario s = gdop::Load_Scenario(std::string(GDOP_EXAMPLES_DIR "/") + c.scenario);
    const bool moves = gdop::Moves(s);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    std::vector<gdop::Measurement> ms;
    for (int k = 0; k < 4; ++k) {
        const double t = moves ? *s.time.epoch_utc_s + 3600.0 * k : 0.0;
        gdop::Measurement m = gdop::Measurements_At(s, 2.0 + 3.0 * k, 47.0 + k, t);
        m.m[0] *= 1.0 + 1e-3 * jitter(rng);
        ms.push_back(m);
    }
    const std::string text = gdop::Format_Measurements(ms, s, moves);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.header);
    const std::vector<gdop::Measurement> back = gdop::Parse_Measurements(text, "m.csv", s);
    ASSERT_EQ(back.size(), ms.size());
    for (std::size_t k = 0; k < ms.size(); ++k) {
        for (std::size_t q = 0; q < 2; ++q)
            EXPECT_TRUE(Same_Bits(back[k].m[q], ms[k].m[q])) << "row " << k << " m" << q + 1;
        ASSERT_EQ(back[k].ref.has_value(), ms[k].ref.has_value()) << "row " << k;
        if (ms[k].ref) {
            for (std::size_t q = 0; q < 2; ++q)
                EXPECT_TRUE(Same_Bits((*back[k].ref)[q], (*ms[k].ref)[q])) << "row " << k;
        }
        if (moves) {
            EXPECT_EQ(back[k].t_utc_s, ms[k].t_utc_s) << "row " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Measurement_File,
    ::testing::Values(File_Case{"Path_Differences", "2x1d.toml", "m1_m,m2_m"},
                      File_Case{"Path_Difference_And_Fdoa", "dtfo.toml", "m1_m,m2_hz"},
                      File_Case{"Fdoas", "2dfo.toml", "m1_hz,m2_hz"},
                      File_Case{"With_Reference", "reference.toml", "m1_m,m2_m,ref_m1_m,ref_m2_m"},
                      File_Case{"Moving_Satellites", "inclined_pair.toml", "time_utc,m1_m,m2_hz"}),
    [](const ::testing::TestParamInfo<File_Case>& i) { return std::string(i.param.name); });

TEST(Measurement_File, UnreadableFileIsNamed) {
    const gdop::Scenario s = gdop::Load_Scenario(GDOP_EXAMPLES_DIR "/dtfo.toml");
    const std::string path = ::testing::TempDir() + "no-such-measurements.csv";
    try {
        gdop::Read_Measurements(path, s);
        FAIL() << "read a file that is not there";
    } catch (const gdop::Input_Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot read (", 0), 0u) << e.what();
    }
}

}  // namespace
