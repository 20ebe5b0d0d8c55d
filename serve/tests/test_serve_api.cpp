// The explorer's API against a real server on loopback: values bit for bit
// the engine's, each refusal with its status and the parameter's name, the
// limits, and no file reachable but the page's own.
#include <cpl_json.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ogr_api.h>
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "gdop/engine.hpp"
#include "running.h"
#include "serve/render.h"
#include "serve/server.h"
#include "serve/stream.h"
#include "support/test_support.h"

namespace {

// A request that got no response yields a fixed text instead of a dereferenced empty result, so a
// caller's search for a message part fails with something readable. Parse adds a failure of its
// own when the body is not JSON.
std::string Error_Of(const httplib::Result& r) {
    return r ? Parse(r->body).GetString("error") : std::string("(no response)");
}

// ------------------------------------------------------------ the values

struct View_Case {
    // Goes into the name of the in-memory GeoTIFF of the download test, so each case needs its
    // own.
    const char* name;
    gdop::Area area;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its reports
// instead of the bytes of the struct.
void PrintTo(const View_Case& c, std::ostream* os) {
    *os << c.name;
}

// The views share one server, so each request is computed in a process that has already answered
// the earlier ones; answer memory taken up again with stale contents would show as wrong values
// here.
class Map_Values : public With_Server<Map_Values, ::testing::TestWithParam<View_Case>> {
  protected:
    // With_Server declares the pointer and the teardown but no setup, so the suite must fill
    // `running` here before its tests dereference it. Running's constructor polls until the server
    // answers or 200 tries are used up.
    static void SetUpTestSuite() { running = std::make_unique<Running>(); }
};

// A GDOPMAP2 body's values and statuses as the page reads them (app.js
// parseMap): the status from the bits of each value, never through a float.
struct Decoded {
    // The float32 of each node in the map's order, with the bits as received: a node without a
    // value stays a NaN here.
    std::vector<float> value;
    // The status of each node, 0 where the node has a value or where the value itself is a plain
    // NaN.
    std::vector<int> mask;
};

// Reads the dimensions first, because they fix where the values start. Nothing is checked against
// the length of b, so the callers compare its size with the expected one before they call.
Decoded Decode_Status_In_Nan(const std::string& b) {
    std::uint32_t dims[2];
    std::memcpy(dims, b.data() + 8, sizeof dims);
    const std::size_t n = std::size_t{dims[0]} * dims[1];
    // The values follow the 8-byte tag, two 32-bit dimensions and both axes as doubles. For 2 x 7
    // nodes they start at 16 + 8 * (2 + 7) = 88.
    const char* p = b.data() + 16 + 8 * (std::size_t{dims[0]} + dims[1]);
    // The mask starts at 0 throughout, so the loop below only has to write the nodes whose bits
    // carry a status.
    Decoded d{std::vector<float>(n), std::vector<int>(n, 0)};
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, p + 4 * k, 4);
        // The bits are copied, not converted, so that the callers can compare signed zeros and
        // subnormals with memcmp.
        std::memcpy(&d.value[k], &bits, 4);
        // The upper 24 bits tell a node without a value from a number or an ordinary NaN; the low
        // 8 bits are then its status. Testing with isnan instead would mistake a computed NaN for
        // a missing value.
        if ((bits & 0xFFFFFF00u) == gdop_serve::kNoValueBits)
            d.mask[k] = static_cast<int>(bits & 0xFFu);
    }
    return d;
}

// Every value and status GDOPMAP1 carries, GDOPMAP2 carries in 4 bytes a
// node: the float32 of each value bit for bit (signed zeros, the least
// subnormal, a double beyond float32's range, infinities), the status of
// each node without a value (whatever its double held: the engine's NaN),
// and a value that is NaN as a NaN of status 0.
TEST(Binary_Forms, StatusInNanCarriesWhatTheMaskDoes) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Nodes 0 to 8 and 13 are marked as values, among them two NaNs (7 and 8) that must come out
    // with status 0. Node 11 is the opposite trap: it holds 7.0 but is marked kNoFix, so the
    // compact form has to drop the number and keep the status.
    const std::vector<double> v = {
        1234.5, 0.0, -0.0, 1.401298464324817e-45, 1e300, inf, -inf, nan, -nan, nan, nan,
        7.0,    nan, 3.0};
    using S = gdop::Node_Status;
    // Runs parallel to v. Two different statuses without a value appear, so a writer that stored
    // one fixed code for both would be caught.
    const std::vector<S> mask = {S::kValue, S::kValue, S::kValue,      S::kValue, S::kValue,
                                 S::kValue, S::kValue, S::kValue,      S::kValue, S::kNotVisible,
                                 S::kNoFix, S::kNoFix, S::kNotVisible, S::kValue};
    // Only dimensions and axes are set. The values and statuses reach the writers through Block,
    // so Finish is given a map whose value arrays are empty.
    gdop::Map m;
    m.n_lat = 2;
    m.n_lon = 7;
    m.lat_deg = {10.0, 11.0};
    m.lon_deg = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    std::string one, two;
    // Both forms are written from the same arrays by the same calls, which makes the first body
    // the reference for the second.
    for (auto [o, f] :
         {std::pair<std::string*, gdop_serve::Binary_Form>{&one, gdop_serve::Binary_Form::kMask},
          {&two, gdop_serve::Binary_Form::kStatusInNan}}) {
        gdop_serve::Map_Binary_Writer w(*o, m.n_lat, m.n_lon, f);
        w.Block(7, 7, v.data() + 7, mask.data() + 7);  // out of order, as the threads end
        w.Block(0, 7, v.data(), mask.data());
        w.Finish(m);
    }
    // Here 9 is the 2 latitudes plus the 7 longitudes, so the values start at byte 88. With 14
    // nodes the mask form is 88 + 5 * 14 = 158 bytes long, the other 88 + 4 * 14 = 144.
    const std::size_t n = v.size(), values = 16 + 8 * 9;
    // Fatal on a mismatch, since the copies and indexing below read at offsets that rely on these
    // sizes.
    ASSERT_EQ(one.size(), values + 5 * n);
    ASSERT_EQ(two.size(), values + 4 * n);
    const Decoded d = Decode_Status_In_Nan(two);
    for (std::size_t k = 0; k < n; ++k) {
        float f1;
        std::memcpy(&f1, one.data() + values + 4 * k, 4);
        // In the mask form one status byte per node follows the 4 * n bytes of values, so node k's
        // is at 88 + 56 + k.
        EXPECT_EQ(d.mask[k], static_cast<int>(one[values + 4 * n + k])) << "node " << k;
        // NaNs are compared only as NaNs, because the compact form uses their low bits for the
        // status. The rest are compared by bits, since == would take -0.0 for 0.0.
        if (std::isnan(f1) || d.mask[k] != 0)
            EXPECT_TRUE(std::isnan(d.value[k])) << "node " << k;
        else
            EXPECT_EQ(std::memcmp(&f1, &d.value[k], 4), 0) << "node " << k;
    }
}

// The returned string already has its '?' and parameters, so callers append further ones with '&',
// and the download test swaps the path in front.
std::string Query(const gdop::Area& a) {
    std::ostringstream q;
    // 17 significant digits bring a double back exactly. The server therefore computes with the
    // same edges and step as the engine in the test; the stream's default of 6 digits could shift
    // a node and break the comparison by bits.
    q.precision(17);
    q << "/api/map?lat_min=" << a.lat_min_deg << "&lat_max=" << a.lat_max_deg
      << "&lon_min=" << a.lon_min_deg << "&lon_max=" << a.lon_max_deg << "&step=" << a.step_deg;
    return q.str();
}

// One view is fetched three times, as JSON, as GDOPMAP1 and as GDOPMAP2, and each answer is held
// against a map computed in the test's own process from the same scenario file.
TEST_P(Map_Values, JsonAndFloat32EqualTheEngine) {
    const gdop::Area& a = GetParam().area;
    const gdop::Engine engine(gdop::Load_Scenario(kScenario));
    const gdop::Map want = engine.Compute_Map(a);
    httplib::Client c = running->Client();

    // Without an Accept header or a format parameter the answer is JSON, which the two binary
    // requests further down override.
    const httplib::Result js = c.Get(Query(a).c_str());
    ASSERT_TRUE(js);
    ASSERT_EQ(js->status, 200) << js->body;
    const CPLJSONObject m = Parse(js->body);
    // The dimensions and the array length are fatal checks because the loops below index the
    // engine's arrays and the JSON arrays with the same counters.
    ASSERT_EQ(m.GetInteger("n_lat"), want.n_lat);
    ASSERT_EQ(m.GetInteger("n_lon"), want.n_lon);
    const CPLJSONArray lat = m.GetArray("lat_deg"), lon = m.GetArray("lon_deg");
    const CPLJSONArray g = m.GetArray("gdop_m"), mask = m.GetArray("mask");
    ASSERT_EQ(static_cast<std::size_t>(g.Size()), want.gdop_m.size());
    for (int i = 0; i < want.n_lat; ++i)
        EXPECT_TRUE(Same_Bits(lat[i].ToDouble(), want.lat_deg[static_cast<std::size_t>(i)]));
    for (int j = 0; j < want.n_lon; ++j)
        EXPECT_TRUE(Same_Bits(lon[j].ToDouble(), want.lon_deg[static_cast<std::size_t>(j)]));
    int nan = 0;
    for (int k = 0; k < g.Size(); ++k) {
        // A comparison by bits after a trip through decimal text holds only if the server writes
        // enough digits to restore each double.
        const double v = want.gdop_m[static_cast<std::size_t>(k)];
        if (std::isnan(v)) {
            ++nan;
            // JSON has no NaN, so a node without a number must be null; its reason is in the mask
            // at the same index.
            EXPECT_EQ(g[k].GetType(), CPLJSONObject::Type::Null) << "node " << k;
        } else {
            EXPECT_TRUE(Same_Bits(g[k].ToDouble(), v))
                << "node " << k << ": " << g[k].ToDouble() << " != " << v;
        }
        EXPECT_EQ(mask[k].ToInteger(), static_cast<int>(want.mask[static_cast<std::size_t>(k)]));
    }

    // The same view in the page's compact form, asked for by Accept.
    const httplib::Result bin = c.Get(Query(a).c_str(), {{"Accept", "application/octet-stream"}});
    ASSERT_TRUE(bin);
    ASSERT_EQ(bin->status, 200);
    const std::string& b = bin->body;
    const std::size_t n = want.gdop_m.size();
    // Dimensions and axes as in a GDOPMAP2 body, then 5 bytes a node: a float32 and a status. The
    // view of one node gives 16 + 8 * 2 + 5 = 37 bytes.
    ASSERT_EQ(b.size(), 16 + 8 * (want.lat_deg.size() + want.lon_deg.size()) + 5 * n);
    ASSERT_EQ(b.substr(0, 8), "GDOPMAP1");
    // Copied as they lie, without swapping, so the test takes the body to be in the byte order of
    // the machine it runs on. The axes and values below are read the same way.
    std::uint32_t dims[2];
    std::memcpy(dims, b.data() + 8, sizeof dims);
    EXPECT_EQ(dims[0], static_cast<std::uint32_t>(want.n_lat));
    EXPECT_EQ(dims[1], static_cast<std::uint32_t>(want.n_lon));
    const char* p = b.data() + 16;
    EXPECT_EQ(std::memcmp(p, want.lat_deg.data(), 8 * want.lat_deg.size()), 0);
    p += 8 * want.lat_deg.size();
    EXPECT_EQ(std::memcmp(p, want.lon_deg.data(), 8 * want.lon_deg.size()), 0);
    p += 8 * want.lon_deg.size();
    for (std::size_t k = 0; k < n; ++k) {
        float f;
        std::memcpy(&f, p + 4 * k, 4);
        // The expected number is the engine's double rounded once to float32; rounding through an
        // intermediate form could differ in the last bit.
        const float w = static_cast<float>(want.gdop_m[k]);
        // The second condition lets two NaNs match whatever their sign and payload, which memcmp
        // would tell apart.
        EXPECT_TRUE(std::memcmp(&f, &w, 4) == 0 || (std::isnan(f) && std::isnan(w)))
            << "node " << k;
    }
    // p now stands at the first value, so the mask begins 4 * n bytes on. Comparing n bytes with
    // the engine's array relies on Node_Status being stored in one byte.
    EXPECT_EQ(std::memcmp(p + 4 * n, want.mask.data(), n), 0);
    (void)nan;

    // The page's form: the same values, the statuses in the NaNs.
    const httplib::Result b2 = c.Get((Query(a) + "&format=f32nan").c_str());
    ASSERT_TRUE(b2);
    ASSERT_EQ(b2->status, 200);
    const std::size_t head = 16 + 8 * (want.lat_deg.size() + want.lon_deg.size());
    ASSERT_EQ(b2->body.size(), head + 4 * n);
    EXPECT_EQ(b2->body.substr(0, 8), "GDOPMAP2");
    // Starts at byte 8 because the two tags differ; from there to the first value the two bodies
    // must agree byte for byte.
    EXPECT_EQ(b2->body.compare(8, head - 8, b, 8, head - 8), 0)
        << "dimensions or axes differ from GDOPMAP1's";
    const Decoded d = Decode_Status_In_Nan(b2->body);
    for (std::size_t k = 0; k < n; ++k) {
        // The status recovered from the NaN bits must equal the engine's own, so dropping the mask
        // lost nothing.
        EXPECT_EQ(d.mask[k], static_cast<int>(want.mask[k])) << "node " << k;
        const float w = static_cast<float>(want.gdop_m[k]);
        EXPECT_TRUE(std::memcmp(&d.value[k], &w, 4) == 0 ||
                    (std::isnan(d.value[k]) && std::isnan(w)))
            << "node " << k;
    }
}

// The download of a view: the tool's GeoTIFF, read back by GDAL.
TEST_P(Map_Values, GeoTiffHoldsTheEnginesValues) {
    const gdop::Area& a = GetParam().area;
    const gdop::Map want = gdop::Engine(gdop::Load_Scenario(kScenario)).Compute_Map(a);
    httplib::Client c = running->Client();
    std::string q = Query(a);
    // Only the path at the front is replaced. The parameters stay as Query wrote them, so the
    // download is of the same view as the map computed above.
    q.replace(0, std::strlen("/api/map"), "/api/map.tif");
    const httplib::Result r = c.Get(q.c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/tiff");
    // The drivers must be registered before GDALOpen can recognise the format. A repeated call
    // from another test does no harm.
    GDALAllRegister();
    const std::string name = "/vsimem/view-" + std::string(GetParam().name) + ".tif";
    // FALSE leaves the buffer with the response: GDAL reads r's body in place and does not free
    // it. The response must therefore outlive the dataset and the in-memory file, and both are
    // gone before the test ends.
    VSIFCloseL(VSIFileFromMemBuffer(name.c_str(),
                                    reinterpret_cast<GByte*>(const_cast<char*>(r->body.data())),
                                    static_cast<vsi_l_offset>(r->body.size()), FALSE));
    GDALDatasetH ds = GDALOpen(name.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    // Checked before the read, because RasterIO fills a buffer sized from the engine's map.
    ASSERT_EQ(GDALGetRasterXSize(ds), want.n_lon);
    ASSERT_EQ(GDALGetRasterYSize(ds), want.n_lat);
    std::vector<double> v(want.gdop_m.size());
    // The whole band is read in one call as doubles, packed row after row (both spacings 0), so
    // that no rounding hides a difference from the engine.
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, want.n_lon, want.n_lat,
                           v.data(), want.n_lon, want.n_lat, GDT_Float64, 0, 0),
              CE_None);
    // The dataset goes before the file under it is unlinked, since it may still hold that file
    // open.
    GDALClose(ds);
    VSIUnlink(name.c_str());
    // Rows of the raster run from the north; the map's from the south.
    for (int i = 0; i < want.n_lat; ++i)
        for (int j = 0; j < want.n_lon; ++j) {
            const std::size_t k =
                static_cast<std::size_t>(i) * static_cast<std::size_t>(want.n_lon) +
                static_cast<std::size_t>(j);
            // Row i from the south is raster row n_lat - 1 - i. With 3 rows of 4 nodes, node (0,
            // 1) is k = 1 in the map and t = 2 * 4 + 1 = 9 in the raster.
            const std::size_t t = static_cast<std::size_t>(want.n_lat - 1 - i) *
                                      static_cast<std::size_t>(want.n_lon) +
                                  static_cast<std::size_t>(j);
            const double w = want.gdop_m[k];
            EXPECT_TRUE(Same_Bits(v[t], w) || (std::isnan(v[t]) && std::isnan(w)))
                << "node " << i << ", " << j;
        }
}

// The later views each press on one edge: equal bounds that give a single node, a step that does
// not divide the span, longitudes past 180, and rows at both poles.
INSTANTIATE_TEST_SUITE_P(
    Views, Map_Values,
    // The largest first: the views after it are built in its space again.
    ::testing::Values(View_Case{"ManyBlocksOnSeveralThreads", {35.0, 60.0, -10.0, 30.0, 0.1}},
                      View_Case{"Europe", {35.0, 60.0, -10.0, 30.0, 0.5}},
                      View_Case{"OneNode", {48.0, 48.0, 2.0, 2.0, 0.1}},
                      View_Case{"FineSteps", {50.0, 50.3, 8.5, 8.9, 0.013}},
                      View_Case{"AcrossTheAntimeridian", {-10.0, 10.0, 170.0, 190.0, 1.0}},
                      View_Case{"ToThePoles", {-90.0, 90.0, -180.0, 180.0, 7.5}}),
    gdop_test::CaseName());

// ------------------------------------------------- the view as it is sent

// Blocks that end in any order, on several threads, reach the client in
// the map's order: while the block of the first node is held back (every
// other one is in), the stream offers the header only; then what it
// offers, piece by piece, is Map_Binary of the map byte for byte.
struct Order_Case {
    const char* name;
    std::size_t block;  // nodes per block
    int threads;        // feeding the blocks at once
    unsigned seed;      // of their order; 0: last block first
};

void PrintTo(const Order_Case& c, std::ostream* os) {
    *os << c.name;
}

// No server takes part: the test's thread plays the sender and a function given to Start plays the
// engine, which lets the test decide exactly when each block arrives.
class Stream_Order : public ::testing::TestWithParam<Order_Case> {};

// Two promises order the threads. The feeding side reports when all blocks but node 0's are in,
// then waits; the test looks at what may be sent, lets the last block go, and collects the body
// piece by piece.
TEST_P(Stream_Order, BlocksInAnyOrderGoOutInTheMapsOrder) {
    const Order_Case& c = GetParam();
    // Static, so the engine computes it once and the cases share it: 51 x 101 = 5151 nodes.
    static const gdop::Map m = gdop::Engine(gdop::Load_Scenario(kScenario))
                                   .Compute_Map(gdop::Area{35.0, 40.0, -10.0, 0.0, 0.1});
    // The default form, which is also the default of the stream built below, so the two bodies
    // have the same layout.
    const std::string want = gdop_serve::Map_Binary(m);
    const std::size_t n = m.gdop_m.size(), head = 16 + 8 * (m.lat_deg.size() + m.lon_deg.size());
    auto space = std::make_shared<gdop_serve::Answer_Space>();
    // The stream takes the axes for its header from this map. With no engine here to lay them,
    // they must be in place before the first block.
    space->map.lat_deg = m.lat_deg;
    space->map.lon_deg = m.lon_deg;
    // The first node of each block. Blocks of 202 nodes give 26 of them, the last holding the
    // remaining 101 nodes.
    std::vector<std::size_t> firsts;
    for (std::size_t k = 0; k < n; k += c.block)
        firsts.push_back(k);
    // Otherwise a generator with a fixed seed shuffles the blocks, so a failing order comes back
    // on the next run.
    if (c.seed == 0)
        std::reverse(firsts.begin(), firsts.end());
    else
        std::shuffle(firsts.begin(), firsts.end(), std::mt19937(c.seed));
    // Node 0's block is moved to the end whatever the order was. The find cannot miss, because the
    // loop above starts at 0.
    firsts.erase(std::find(firsts.begin(), firsts.end(), 0));
    firsts.push_back(0);  // node 0's block last
    // rest_in is set by the feeding side once the other blocks are in, go by the test once it has
    // looked. Without go, the last block could arrive before the look and more than the header
    // would be on offer.
    std::promise<void> rest_in, go;
    // The limit is an hour away because a stream past its limit holds its bytes back until the
    // computation ends, and this one ends only after the test has seen the header.
    gdop_serve::Map_Stream s(space, {}, m.n_lat, m.n_lon,
                             std::chrono::steady_clock::now() + std::chrono::hours(1));
    // The function uses the test's locals by reference on another thread. They are declared before
    // the stream, so its destructor, which waits for the computation, runs before they go, even
    // when an assertion leaves early.
    s.Start(-1, [&](gdop_serve::Map_Stream& st) {
        const gdop::Engine::Block_Fn on_block = st.On_Block();
        auto feed = [&](std::size_t first) {
            // The last block may be short: blocks of 37 nodes leave 5151 - 139 * 37 = 8 for it.
            const std::size_t count = std::min(c.block, n - first);
            on_block(first, count, m.gdop_m.data() + first, m.mask.data() + first);
        };
        // Shared by the feeding threads: each increment hands out a different index, so no block
        // is fed twice, which the stream requires.
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> feeding;
        for (int t = 0; t < c.threads; ++t)
            feeding.emplace_back([&] {
                // The test k + 1 < size keeps the last entry, node 0's block, out of the threads'
                // reach. With 3 entries, indices 0 and 1 are fed and a thread that draws 2 stops.
                for (std::size_t k; (k = next++) + 1 < firsts.size();)
                    feed(firsts[k]);
            });
        // The join comes before the promise, so that rest_in means the blocks are written, not
        // merely handed out.
        for (std::thread& t : feeding)
            t.join();
        rest_in.set_value();
        go.get_future().wait();
        feed(firsts.back());
    });
    // Returns although node 0's block is missing, since the first block to arrive brings the
    // header, whichever it is.
    s.Wait_Header();
    rest_in.get_future().wait();
    // The first row is unfinished, so the later rows, though written, may not be offered. The end
    // returned must be the header's: 16 + 8 * (51 + 101) = 1232 bytes.
    const std::size_t held = s.Ready(0);
    // Comes before the assertion on purpose: a failed assertion returns at once, and the stream's
    // destructor would then wait for a computation still blocked on go.
    go.set_value();
    ASSERT_EQ(held, head) << "rows sent before the first was finished";
    // The body may be read up to the end that Ready returned, while threads still write behind it.
    std::string got = s.body().substr(0, head);
    for (std::size_t off = head; off < want.size();) {
        const std::size_t end = s.Ready(off);
        // Ready returns off itself when the computation failed. Without this check the loop would
        // then ask for the same offset for ever.
        ASSERT_GT(end, off);
        got.append(s.body(), off, end - off);
        off = end;
    }
    // Compared as a bool, so a failure prints one sentence and not two binary bodies.
    EXPECT_TRUE(got == want) << "the body sent differs from Map_Binary's";
}

// A row has 101 nodes. Blocks of 202 finish two whole rows each, blocks of 37 straddle row ends,
// and blocks of one node have eight threads counting into the same rows at once.
INSTANTIATE_TEST_SUITE_P(Orders, Stream_Order,
                         ::testing::Values(Order_Case{"RowPairsLastFirst", 2 * 101, 1, 0},
                                           Order_Case{"PiecesAcrossRowEndsOnFourThreads", 37, 4, 7},
                                           Order_Case{"NodeByNodeOnEightThreads", 1, 8, 11}),
                         gdop_test::CaseName());

// A view large enough to be sent while it is computed, on a server of 8
// workers whatever the machine's cores: the engine's bytes, whole.
TEST(Stream, LargeViewSentWhileComputedIsTheEnginesBytes) {
    // The number of threads for a view depends on the workers, so they are set here and not left
    // to the machine.
    gdop_serve::Limits l;
    l.workers = 8;
    const Running r(l);
    const gdop::Area a{35.0, 60.0, -10.0, 30.0, 0.05};  // 501 x 801 nodes: 7 threads
    const gdop::Map m = gdop::Engine(gdop::Load_Scenario(kScenario)).Compute_Map(a);
    // Indexed by k % 2 below: 0 for the form with the mask, 1 for the one with the statuses in the
    // NaNs.
    const std::string want[2] = {gdop_serve::Map_Binary(m),
                                 gdop_serve::Map_Binary(m, gdop_serve::Binary_Form::kStatusInNan)};
    httplib::Client c = r.Client();
    // The space of the one before reused, in either form after the other.
    for (int k = 0; k < 4; ++k) {
        // The four requests alternate f32, f32nan, f32, f32nan, so each form is built after the
        // other and a leftover of the longer body would show in the shorter.
        const httplib::Result res =
            c.Get((Query(a) + (k % 2 ? "&format=f32nan" : "&format=f32")).c_str());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        EXPECT_TRUE(res->body == want[k % 2])
            << "request " << k << ": the body differs from Map_Binary's";
    }
}

#if defined(__linux__)
cpu_set_t Cpus_Of_This_Thread() {
    // Cleared before the call, so that a failure leaves an empty set and not stray bits for the
    // comparisons.
    cpu_set_t s;
    CPU_ZERO(&s);
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof s, &s), 0);
    return s;
}

// The sender's core: held while an Own_Core lives, left by the threads
// started after Keep_Off (as the engine's are), given back at its end;
// a thread on one core holds nothing.
struct Core_Case {
    const char* name;
    int cores;  // the thread's cores at the start, 0: all it has
};
class Own_Cores : public ::testing::TestWithParam<Core_Case> {};

TEST_P(Own_Cores, SenderKeepsItsCoreUntilItsEnd) {
    // Runs on a thread of its own because it changes its affinity; the thread that runs the other
    // tests keeps its cores. The assertions and the skip leave this function only, not the test
    // around it.
    std::thread([] {
        cpu_set_t start = Cpus_Of_This_Thread();
        // Keeps the first cores of the set and clears the rest. With 2 wanted out of {0, 1, 4, 5},
        // kept reaches 3 at core 4, so 4 and 5 are cleared. A wanted count of 0 stops the
        // condition before it counts, and the set stays whole.
        for (int c = 0, kept = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &start) && GetParam().cores && ++kept > GetParam().cores)
                CPU_CLR(c, &start);
        // For the case of all cores one is enough; the others need as many as they name, or the
        // machine cannot show what they check.
        if (CPU_COUNT(&start) < std::max(1, GetParam().cores)) GTEST_SKIP() << "too few cores";
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof start, &start), 0);
        {
            const gdop_serve::Own_Core core;
            const cpu_set_t held = Cpus_Of_This_Thread();
            // Also taken by the case of all cores on a machine with a single one. There is nothing
            // to set aside, so the thread's cores must be as they were.
            if (CPU_COUNT(&start) == 1) {
                EXPECT_FALSE(core.others().any);
                EXPECT_TRUE(CPU_EQUAL(&held, &start));
                return;
            }
            ASSERT_TRUE(core.others().any);
            // The holding thread is down to one core, which the scheduler may not move it from.
            EXPECT_EQ(CPU_COUNT(&held), 1);
            cpu_set_t off;
            // Two threads, one inside the other: the outer calls Keep_Off, the inner only reads
            // its cores. A thread inherits its creator's affinity on Linux, so this checks that
            // threads started later stay off the core as well. The joins make off complete before
            // it is read.
            std::thread([&] {
                gdop_serve::Own_Core::Keep_Off(core.others());
                std::thread([&] { off = Cpus_Of_This_Thread(); }).join();
            }).join();
            // The counts and the union together prove that the held core is the one left out. From
            // 4 cores, 3 others and 1 held make up 4 again only if the held one is not among the
            // others.
            cpu_set_t both;
            CPU_OR(&both, &off, &held);
            EXPECT_EQ(CPU_COUNT(&off), CPU_COUNT(&start) - 1);
            EXPECT_TRUE(CPU_EQUAL(&both, &start)) << "the others are the start's cores but one";
        }
        // Read after the inner scope has closed, so the Own_Core is destroyed and its cores must
        // be back.
        const cpu_set_t after = Cpus_Of_This_Thread();
        EXPECT_TRUE(CPU_EQUAL(&after, &start)) << "the cores are given back";
    }).join();
}

// Two cores are the smallest set in which one can be held, leaving a single core to the others;
// one core reaches the early return.
INSTANTIATE_TEST_SUITE_P(Cores, Own_Cores,
                         ::testing::Values(Core_Case{"AllCores", 0}, Core_Case{"TwoCores", 2},
                                           Core_Case{"OneCore", 1}),
                         gdop_test::CaseName());
#endif

TEST(Ellipse, FeatureCarriesTheEnginesNumbers) {
    const Running r;
    httplib::Client c = r.Client();
    const httplib::Result res = c.Get("/api/ellipse?lon_deg=2.35&lat_deg=48.86&probability=0.9");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The same place and probability as in the request, so that both sides solve the same problem.
    gdop::Target t;
    t.lon_deg = 2.35;
    t.lat_deg = 48.86;
    t.probability = 0.9;
    const gdop::Ellipse want = gdop::Engine(gdop::Load_Scenario(kScenario)).Compute_Ellipse(t);
    const CPLJSONObject f = Parse(res->body);
    EXPECT_EQ(f.GetString("type"), "Feature");
    const CPLJSONObject p = f.GetObj("properties");
    // By bits, as for the maps: the JSON text must restore the engine's doubles exactly.
    EXPECT_TRUE(Same_Bits(p.GetDouble("semi_major_m"), want.semi_major_m));
    EXPECT_TRUE(Same_Bits(p.GetDouble("semi_minor_m"), want.semi_minor_m));
    EXPECT_TRUE(Same_Bits(p.GetDouble("orientation_deg"), want.orientation_deg));
    EXPECT_TRUE(Same_Bits(p.GetDouble("gdop_m"), want.gdop_m));
    EXPECT_TRUE(Same_Bits(p.GetDouble("cep50_m"), want.cep50_m));
    // The engine's geodesic outline (the explorer is built with
    // GeographicLib, so the engine fills it), not the exports' trace.
    ASSERT_FALSE(want.outline_deg.empty());
    // Flattened to pairs, so that point k lies at 2 * k and 2 * k + 1 in the order the engine
    // gives its coordinates.
    std::vector<double> outline;
    for (const auto& q : want.outline_deg)
        outline.insert(outline.end(), q.begin(), q.end());
    ASSERT_EQ(f.GetObj("geometry").GetString("type"), "Polygon");
    // The first ring of a GeoJSON polygon is its outer one.
    const CPLJSONArray ring = f.GetObj("geometry").GetArray("coordinates")[0].ToArray();
    ASSERT_EQ(static_cast<std::size_t>(ring.Size()), outline.size() / 2 + 1);  // closed
    // Compares the engine's points; the ring's extra point, which closes it, is covered by the
    // size check alone.
    for (std::size_t k = 0; k < outline.size() / 2; ++k) {
        const CPLJSONArray pt = ring[static_cast<int>(k)].ToArray();
        EXPECT_TRUE(Same_Bits(pt[0].ToDouble(), outline[2 * k]));
        EXPECT_TRUE(Same_Bits(pt[1].ToDouble(), outline[2 * k + 1]));
    }
}

// The download: the tool's GeoJSON file, read back by GDAL's reader.
TEST(Ellipse, DownloadIsTheToolsGeoJson) {
    const Running r;
    httplib::Client c = r.Client();
    const httplib::Result res =
        c.Get("/api/ellipse.geojson?lon_deg=2.35&lat_deg=48.86&probability=0.9");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    gdop::Target t;
    t.lon_deg = 2.35;
    t.lat_deg = 48.86;
    t.probability = 0.9;
    const gdop::Ellipse want = gdop::Engine(gdop::Load_Scenario(kScenario)).Compute_Ellipse(t);
    GDALAllRegister();
    const std::string name = "/vsimem/ellipse.geojson";
    // The response keeps the buffer here too, so it must outlive the dataset.
    VSIFCloseL(VSIFileFromMemBuffer(name.c_str(),
                                    reinterpret_cast<GByte*>(const_cast<char*>(res->body.data())),
                                    static_cast<vsi_l_offset>(res->body.size()), FALSE));
    GDALDatasetH ds = GDALOpenEx(name.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    // The layer belongs to the dataset and is not released on its own.
    OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
    // The outline, then the target as a point.
    ASSERT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 2);
    OGRFeatureH f = OGR_L_GetNextFeature(layer);
    ASSERT_NE(f, nullptr);
    // wkbFlatten drops the mark for a third dimension, so the check accepts a polygon with or
    // without heights.
    EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(OGR_F_GetGeometryRef(f))), wkbPolygon);
    EXPECT_TRUE(Same_Bits(OGR_F_GetFieldAsDouble(f, OGR_F_GetFieldIndex(f, "semi_major_m")),
                          want.semi_major_m));
    EXPECT_TRUE(
        Same_Bits(OGR_F_GetFieldAsDouble(f, OGR_F_GetFieldIndex(f, "cep50_m")), want.cep50_m));
    // A feature from OGR_L_GetNextFeature belongs to the caller and has to go before the dataset
    // it came from is closed.
    OGR_F_Destroy(f);
    GDALClose(ds);
    VSIUnlink(name.c_str());
}

// ---------------------------------------------------------- the refusals

class Refusals : public With_Server<Refusals, ::testing::TestWithParam<Refusal_Case>> {
  protected:
    static void SetUpTestSuite() {
        gdop_serve::Limits l;
        // Low enough for the TooManyNodes case to be refused: 10 degrees square at a step of 0.01
        // is about 1001 x 1001, over a million nodes.
        l.max_nodes = 10000;
        running = std::make_unique<Running>(l);
    }
};

TEST_P(Refusals, StatusAndMessageNameTheParameter) {
    const Refusal_Case& rc = GetParam();
    httplib::Client c = running->Client();
    const httplib::Result r = c.Get(rc.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, rc.status) << r->body;
    // The expected text is a part of the message, so a case can pin the full wording or just the
    // parameter's name.
    EXPECT_NE(Error_Of(r).find(rc.message), std::string::npos) << Error_Of(r);
    // A passwd file has a line that begins so. Its absence shows that the paths climbing towards
    // /etc/passwd did not return that file, whatever the status said.
    EXPECT_EQ(r->body.find("root:"), std::string::npos);
}

const char kView[] = "lat_min=40&lat_max=50&lon_min=0&lon_max=10";

// The climbing paths come plain and encoded: %2e is a dot and %2f a slash after one decoding,
// while %252e is still %2e after one and a dot only after a second.
INSTANTIATE_TEST_SUITE_P(
    Api, Refusals,
    ::testing::Values(
        Refusal_Case{"UnknownParameter", "/api/map?step=1&colour=red", 400,
                     "parameter 'colour': unknown"},
        Refusal_Case{"NotANumber", "/api/map?step=fine", 400,
                     "parameter 'step': 'fine' is not a finite number"},
        Refusal_Case{"NaN", "/api/map?step=nan", 400, "parameter 'step'"},
        Refusal_Case{"Infinity", "/api/map?lat_min=-inf&step=1", 400, "parameter 'lat_min'"},
        Refusal_Case{"TrailingText", "/api/map?step=1deg", 400, "parameter 'step'"},
        Refusal_Case{"Empty", "/api/map?step=", 400, "parameter 'step'"},
        Refusal_Case{"Twice", "/api/map?step=1&step=2", 400,
                     "parameter 'step': given more than once"},
        Refusal_Case{"ZeroStep", "/api/map?step=0", 400, "parameter 'step': must be > 0"},
        Refusal_Case{"NegativeStep", "/api/map?step=-1", 400, "parameter 'step': must be > 0"},
        Refusal_Case{"LatitudeBeyondPole", "/api/map?lat_min=40&lat_max=91&step=1", 400,
                     "parameter 'lat_max'"},
        Refusal_Case{"LatitudesSwapped", "/api/map?lat_min=50&lat_max=40&step=1", 400,
                     "parameter 'lat_max'"},
        Refusal_Case{"LongitudesSwapped", "/api/map?lon_min=10&lon_max=0&step=1", 400,
                     "parameter 'lon_max'"},
        Refusal_Case{"UnknownFormat", "/api/map?step=1&format=xml", 400, "parameter 'format'"},
        // The engine's own ranges, refused as the parameter, not as the
        // server's scenario file; decimal numbers only.
        Refusal_Case{"LongitudeBeyondTheEngines",
                     "/api/map?lat_min=40&lat_max=41&lon_min=-540&lon_max=-539&step=1", 400,
                     "parameter 'lon_min': outside [-360, 360], got -540"},
        Refusal_Case{"EasternEdgeBeyondTheEngines",
                     "/api/map?lat_min=40&lat_max=41&lon_min=359&lon_max=361&step=1", 400,
                     "parameter 'lon_max'"},
        Refusal_Case{"EllipseLongitudeBeyondTheEngines", "/api/ellipse?lon_deg=400&lat_deg=48", 400,
                     "parameter 'lon_deg': outside [-360, 360], got 400"},
        Refusal_Case{"Hexadecimal", "/api/map?lat_min=0x10&step=1", 400,
                     "parameter 'lat_min': '0x10' is not a finite number"},
        Refusal_Case{"HexadecimalFloat", "/api/map?step=0x1p-2", 400, "parameter 'step'"},
        Refusal_Case{"InfinitySpelledOut", "/api/map?step=infinity", 400, "parameter 'step'"},
        Refusal_Case{"LeadingSpace", "/api/map?step=%201", 400, "parameter 'step'"},
        Refusal_Case{"BarePoint", "/api/map?step=.", 400, "parameter 'step'"},
        Refusal_Case{"ExponentWithoutDigits", "/api/map?step=1e", 400, "parameter 'step'"},
        Refusal_Case{"TooManyNodes",
                     "/api/map?lat_min=40&lat_max=50&lon_min=0&lon_max=10&step=0.01", 413,
                     "the limit per request is 10000"},
        Refusal_Case{"EllipseProbabilityOne", "/api/ellipse?lon_deg=2&lat_deg=48&probability=1",
                     400, "parameter 'probability'"},
        Refusal_Case{"EllipseLatitude", "/api/ellipse?lon_deg=2&lat_deg=-91", 400,
                     "parameter 'lat_deg'"},
        Refusal_Case{"EllipseUnknown", "/api/ellipse?lon=2&lat_deg=48", 400,
                     "parameter 'lon': unknown"},
        Refusal_Case{"ScenarioFormat", "/api/scenario?format=yaml", 400,
                     "parameter 'format': 'yaml' is neither json nor toml"},
        Refusal_Case{"ScenarioUnknown", "/api/scenario?t_utc=2026-12-24T00:00:00Z", 400,
                     "parameter 't_utc': unknown"},
        Refusal_Case{"SimulateNoTrials", "/api/simulate?trials=0", 400,
                     "parameter 'trials': a whole number in [1, 20000]"},
        Refusal_Case{"SimulateHalfTrial", "/api/simulate?trials=2.5", 400, "parameter 'trials'"},
        Refusal_Case{"SimulateNegativeSeed", "/api/simulate?seed=-1", 400, "parameter 'seed'"},
        Refusal_Case{"SimulateLatitude", "/api/simulate?lon_deg=2&lat_deg=95", 400,
                     "parameter 'lat_deg'"},
        Refusal_Case{"UnknownApi", "/api/secrets", 404, "not found"},
        // Nothing but the page's own files: every way of climbing out is refused.
        Refusal_Case{"DotDot", "/../../../../etc/passwd", 404, "not found"},
        Refusal_Case{"EncodedDotDot", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", 404, "not found"},
        Refusal_Case{"EncodedSlash", "/leaflet/..%2f..%2f..%2fetc%2fpasswd", 404, "not found"},
        Refusal_Case{"DoubleEncoded", "/leaflet/%252e%252e/%252e%252e/etc/passwd", 404,
                     "not found"},
        Refusal_Case{"BehindAnAsset", "/leaflet/leaflet.js/../../../etc/passwd", 404, "not found"},
        Refusal_Case{"SourceOfTheServer", "/server.cpp", 404, "not found"},
        Refusal_Case{"LeafletImagesNotShipped", "/leaflet/images/layers.png", 404, "not found"}),
    gdop_test::CaseName());

// A page elsewhere that points its own name at the loopback address (DNS
// rebinding) gets nothing; the loopback names get the API.
TEST(Hosts, OnlyLoopbackNamesAreServed) {
    const Running r;
    httplib::Client c = r.Client();
    const std::string port = ":" + std::to_string(r.port);
    struct Host_Case {
        std::string host;
        int status;
    };
    // The last name begins with the loopback address but is another host, so comparing only the
    // start of the header would let it in.
    const Host_Case cases[] = {{"127.0.0.1" + port, 200}, {"localhost" + port, 200},
                               {"[::1]" + port, 200},     {"evil.example" + port, 403},
                               {"evil.example", 403},     {"127.0.0.1.evil.example", 403}};
    for (const Host_Case& hc : cases) {
        const httplib::Result res = c.Get("/api/scenario", {{"Host", hc.host}});
        ASSERT_TRUE(res) << hc.host;
        EXPECT_EQ(res->status, hc.status) << hc.host << ": " << res->body;
        if (hc.status == 403) {
            EXPECT_NE(Error_Of(res).find("is not served"), std::string::npos);
        }
    }
}

// ------------------------------------------------------------ the scenario

TEST(Scenario, PutOfWhatGetGaveChangesNothing) {
    const Running r;
    httplib::Client c = r.Client();
    const httplib::Result got = c.Get("/api/scenario");
    ASSERT_TRUE(got);
    const httplib::Result put = c.Put("/api/scenario", got->body, "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    // Compared as text, so the order of the keys and the spelling of the numbers must survive the
    // trip too, not just the values.
    EXPECT_EQ(put->body, got->body);
}

// The scenario as a file: after an edit, the TOML answer is read by the
// scenario file's reader into the scenario the server computes with (its
// JSON form and its maps the server's, bit for bit).
TEST(Scenario, TomlDownloadIsTheEditedScenario) {
    const Running r;
    httplib::Client c = r.Client();
    std::string json = c.Get("/api/scenario")->body;
    // The spelling of the server's JSON, 1e-06, not the 1e-6 of the scenario file. The assertion
    // after it stops the test if that spelling changes, before the replacement uses the position.
    const std::string from = "\"sigma_time_s\":1e-06";
    ASSERT_NE(json.find(from), std::string::npos) << json;
    json.replace(json.find(from), from.size(), "\"sigma_time_s\":2.5e-06");
    const httplib::Result put = c.Put("/api/scenario", json, "application/json");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 200) << put->body;

    const httplib::Result toml = c.Get("/api/scenario?format=toml");
    ASSERT_TRUE(toml);
    ASSERT_EQ(toml->status, 200) << toml->body;
    EXPECT_EQ(toml->get_header_value("Content-Type"), "application/toml");
    EXPECT_NE(toml->get_header_value("Content-Disposition").find("gdop-scenario.toml"),
              std::string::npos);
    // The second argument stands in for the name of a file; the text itself comes from the answer.
    const gdop::Scenario back = gdop::Parse_Scenario(toml->body, "downloaded.toml");
    EXPECT_EQ(back.errors.sigma_time_s, 2.5e-6);
    // The explicit json format must give the same text as the answer to the PUT, which also shows
    // that asking for TOML changed nothing.
    EXPECT_EQ(c.Get("/api/scenario?format=json")->body, put->body);

    const gdop::Area a{40.0, 50.0, 0.0, 10.0, 0.5};
    // Computed from the scenario read back out of the TOML, while the server computes from the one
    // it was given by PUT; equal maps show that the file lost nothing.
    const gdop::Map want = gdop::Engine(back).Compute_Map(a);
    const CPLJSONArray got = Parse(c.Get(Query(a).c_str())->body).GetArray("gdop_m");
    // There is no branch for null here, unlike in the test of the views, so this area has to be
    // one where each node has a value.
    ASSERT_EQ(static_cast<std::size_t>(got.Size()), want.gdop_m.size());
    for (int k = 0; k < got.Size(); ++k)
        EXPECT_TRUE(Same_Bits(got[k].ToDouble(), want.gdop_m[static_cast<std::size_t>(k)]))
            << "node " << k;
}

// "Simulate here": the engine's simulation at the place, number for
// number, and one fix per converged trial, scattered about the place as
// far as the simulation's rms says.
TEST(Simulate, AnswerIsTheEnginesSimulation) {
    const Running r;
    httplib::Client c = r.Client();
    const httplib::Result got = c.Get("/api/simulate?lon_deg=2.35&lat_deg=48.86&trials=200&seed=7");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->status, 200) << got->body;
    gdop::Simulate_Options so;
    // Trials and seed repeat the request's. The trials are random draws, so equal numbers on both
    // sides depend on the same seed.
    so.trials = 200;
    so.seed = 7;
    const gdop::Simulation want = gdop::Simulate(gdop::Load_Scenario(kScenario), 2.35, 48.86, so);
    const CPLJSONObject j = Parse(got->body);
    EXPECT_EQ(j.GetInteger("trials"), 200);
    EXPECT_EQ(j.GetInteger("failed"), want.failed);
    for (const auto& [key, value] : {std::pair<const char*, double>{"gdop_m", want.gdop_m},
                                     {"rms_m", want.rms_m},
                                     {"ratio", want.ratio},
                                     {"inside95", want.inside95},
                                     {"bias_east_m", want.bias_east_m},
                                     {"bias_north_m", want.bias_north_m}})
        EXPECT_TRUE(Same_Bits(j.GetDouble(key), value)) << key;
    const CPLJSONArray fixes = j.GetArray("fixes_deg");
    // A failed trial has no fix to draw, so the array is shorter than the trials by their count.
    ASSERT_EQ(fixes.Size(), 200 - want.failed);
    double sum2 = 0.0;
    for (int k = 0; k < fixes.Size(); ++k) {
        // Degrees become metres on a flat patch about the place: a degree of longitude is 111320 m
        // times the cosine of the latitude, about 73.2 km at 48.86. The 2 % tolerance below leaves
        // room for this approximation.
        const double de = (fixes[k].ToArray()[0].ToDouble() - 2.35) * 111320.0 *
                          std::cos(48.86 * gdop::kPi / 180.0);
        const double dn = (fixes[k].ToArray()[1].ToDouble() - 48.86) * 111200.0;
        // Distances are taken from the place itself, not from the mean of the fixes, so a bias
        // counts in the result as it does in an rms error.
        sum2 += de * de + dn * dn;
    }
    // The horizontal spread of the dots is the simulation's (its rms is
    // 3-D; the fixes lie on the ellipsoid).
    EXPECT_NEAR(std::sqrt(sum2 / fixes.Size()), want.rms_m, 0.02 * want.rms_m);
}

TEST(Scenario, RefusedValueKeepsTheOldScenarioWithTheFilesMessage) {
    // The message the scenario file gets for the same value, without the
    // file's position.
    std::ifstream in(kScenario);
    std::stringstream text;
    text << in.rdbuf();
    std::string toml = text.str();
    // The file's own spelling of the number, checked before it is replaced so that a changed
    // example stops the test here.
    const std::string from = "sigma_time_s = 1e-6";
    ASSERT_NE(toml.find(from), std::string::npos);
    toml.replace(toml.find(from), from.size(), "sigma_time_s = -1e-6");
    std::string want;
    try {
        // Expected to throw. If it returns, FAIL ends the test, as there would be no message to
        // compare with.
        gdop::Parse_Scenario(toml, kScenario);
        FAIL() << "a negative sigma was accepted";
    } catch (const gdop::Input_Error& e) {
        want = e.what();
    }
    // Cuts what stands before the key, where the reader puts the file's name and position, which a
    // PUT body does not have.
    want = want.substr(want.find("key '"));

    const Running r;
    httplib::Client c = r.Client();
    const std::string before = c.Get("/api/scenario")->body;
    std::string bad = before;
    const std::string key = "\"sigma_time_s\":";
    const std::size_t at = bad.find(key) + key.size();
    // Replaces the number from behind the colon up to the next comma or brace, so the old value's
    // length and spelling do not matter.
    bad.replace(at, bad.find_first_of(",}", at) - at, "-1e-06");
    const httplib::Result put = c.Put("/api/scenario", bad, "application/json");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 400);
    EXPECT_EQ(Error_Of(put), want);
    // The refused PUT must leave the scenario as it was, with no part of the new one taken over.
    EXPECT_EQ(c.Get("/api/scenario")->body, before);
}

struct Body_Case {
    const char* name;
    // Owned strings, since several bodies are built at run time and run to megabytes.
    std::string body;
    int status;
    const char* message;  // how the error message begins
};

// A depth of 2 gives {"a":{"a":1}}: valid JSON, so only its depth can be the reason for a refusal.
std::string Nested_Objects(int depth) {
    std::string o;
    for (int k = 0; k < depth; ++k)
        o += "{\"a\":";
    o += "1";
    return o + std::string(static_cast<std::size_t>(depth), '}');
}

TEST(Scenario, BodiesThatAreNotScenarios) {
    const Running r;
    httplib::Client c = r.Client();
    const std::string before = c.Get("/api/scenario")->body;
    // The oversized body is 2 << 20 = 2097152 spaces, refused for its length with 413. The nested
    // ones come after it in two kinds, arrays and objects, because a parser may handle them by
    // different paths.
    const Body_Case cases[] = {
        {"not JSON", "geometry = 'DTFO'", 400, "body: not JSON"},
        {"not an object", "[1, 2]", 400, "body: the scenario must be a JSON object"},
        {"no geometry", "{\"name\": \"x\"}", 400, "key 'geometry': missing"},
        {"null value", "{\"geometry\": null}", 400, "key 'geometry': null"},
        {"a file to read", "{\"sat1\": {\"ephemeris_file\": \"/etc/passwd\"}}", 400,
         "key 'sat1.ephemeris_file': the server reads no file"},
        {"too large", std::string(2 << 20, ' '), 413, "request body too large"},
        // Nesting deep enough to overflow a recursive reader's stack.
        {"deeply nested", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}",
         400, "body: not JSON"},
        {"deeply nested tables", Nested_Objects(100000), 400, "body: not JSON"},
    };
    for (const Body_Case& bc : cases) {
        // The cases go to one server in turn, so a crash on one body would show as a missing
        // response here or in the next.
        const httplib::Result put = c.Put("/api/scenario", bc.body, "application/json");
        ASSERT_TRUE(put) << bc.name;
        EXPECT_EQ(put->status, bc.status) << bc.name << ": " << put->body;
        // Position 0 means that the message begins with the text, which is stricter than
        // containing it.
        EXPECT_EQ(Error_Of(put).find(bc.message), 0u) << bc.name << ": " << Error_Of(put);
        EXPECT_EQ(c.Get("/api/scenario")->body, before) << bc.name;
    }
}

// -------------------------------------------------------------- the limits

// A view of about n nodes around Europe, for computations that take a while.
std::string Large_View(double nodes) {
    // The area is 40 x 25 = 1000 square degrees, so a step of sqrt(1000 / nodes) gives about that
    // many. For 4e6 it is 0.0158, about 1582 rows of 2530 nodes. The closing row and column add a
    // little, so a node limit needs some room above the number asked for.
    const double step = std::sqrt(40.0 * 25.0 / nodes);
    std::ostringstream q;
    q.precision(17);
    // The binary form, which the server can send while it is still computing.
    q << "/api/map?lat_min=35&lat_max=60&lon_min=-10&lon_max=30&step=" << step << "&format=f32";
    return q.str();
}

TEST(Limits, BusyWorkersAnswer503) {
    gdop_serve::Limits l;
    l.workers = 1;
    // A request that finds the worker taken is refused at once instead of waiting for its turn.
    l.queue_wait_ms = 0;
    // 16777216 nodes, above the 4 million asked for, so that the view is not refused for its size
    // instead.
    l.max_nodes = 1 << 24;
    const Running r(l);
    // Counted from six threads at once, hence atomic.
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 6; ++k)
        clients.emplace_back([&] {
            // A client for each thread, so the requests go out on separate connections and can
            // overlap.
            httplib::Client c = r.Client();
            const httplib::Result res = c.Get(Large_View(4e6).c_str());
            if (res && res->status == 200)
                ++ok;
            else if (res && res->status == 503 && Error_Of(res).find("busy") != std::string::npos)
                ++busy;
            else
                ++other;
        });
    for (std::thread& t : clients)
        t.join();
    // How many are served depends on timing, so the test asks for at least one of each outcome.
    // The view must take long enough to compute for a second request to meet the first.
    EXPECT_GE(ok.load(), 1);
    EXPECT_GE(busy.load(), 1);
    // Catches dropped connections and other statuses: a busy server must still answer.
    EXPECT_EQ(other.load(), 0);
}

TEST(Limits, ComputationPastItsTimeIsStopped) {
    gdop_serve::Limits l;
    l.timeout_ms = 1;
    // 33554432 nodes, just above the 3e7 of the view, so the time limit and not the size limit
    // stops it.
    l.max_nodes = 1 << 25;
    const Running r(l);
    httplib::Client c = r.Client();
    const auto t0 = std::chrono::steady_clock::now();
    const httplib::Result res = c.Get(Large_View(3e7).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    EXPECT_NE(Error_Of(res).find("limit of 1 ms"), std::string::npos) << Error_Of(res);
    // Far less than a full view would be allowed to take here: the computation has to notice its
    // limit on the way, not at its end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The binary view goes out while it is computed: stopped at its limit
// before its first byte, it is refused as any request; after, the
// connection closes short of the length declared, so that a client never
// takes part of a view for all of it. One thread for a view that takes
// several times its limit to compute, the first rows well within it.
TEST(Limits, ViewStoppedWhileSentIsNeverWhole) {
    gdop_serve::Limits l;
    // With one worker the view is computed on one thread, which stretches it well past the limit.
    l.workers = 1;
    l.timeout_ms = 100;
    l.max_nodes = 1 << 25;
    const Running r(l);
    httplib::Client c = r.Client();
    // Kept outside the result, because a transfer that is cut short leaves the result without a
    // response to ask.
    int status = 0;
    std::size_t declared = 0, got = 0;
    std::string body;
    const httplib::Result res = c.Get(
        Large_View(3e7).c_str(),
        [&](const httplib::Response& h) {
            // This handler runs once the headers are in and before the body, so the status is
            // known when the first bytes arrive.
            status = h.status;
            if (h.has_header("Content-Length"))
                declared = std::stoull(h.get_header_value("Content-Length"));
            return true;
        },
        [&](const char* p, std::size_t n) {
            got += n;
            // Bytes are only counted for a view, which would be about 150 MB; the text of a
            // refusal is kept for the check of its message.
            if (status != 200) body.append(p, n);
            return true;
        });
    // Both outcomes are right and the machine's speed decides: rows may have left before the limit
    // or not. A 200 must then end as a failed transfer with fewer bytes than declared, and a
    // refusal must name the limit.
    if (status == 200) {
        EXPECT_FALSE(res) << "a stopped view was sent whole";
        EXPECT_LT(got, declared);
    } else {
        EXPECT_EQ(status, 503);
        EXPECT_NE(body.find("limit of 100 ms"), std::string::npos) << body;
    }
}

TEST(Limits, ComputationOfAClientThatLeftIsCancelled) {
    gdop_serve::Limits l;
    l.workers = 1;
    l.max_nodes = 1 << 25;
    const Running r(l);
    {
        httplib::Client c = r.Client();
        // Whichever comes first, the timeout of 100000 microseconds or the receiver's false at the
        // first rows, the request fails, and the connection closes at the latest with the client
        // at the end of this scope.
        c.set_read_timeout(0, 100000);  // gives up after 0.1 s and closes
        // or at the first rows, which come while the rest is computed
        EXPECT_FALSE(
            c.Get(Large_View(3e7).c_str(), [](const char*, std::size_t) { return false; }));
    }
    // The server finds out on its own threads that the client has gone, so the count is polled for
    // up to 300 * 10 ms = 3 s.
    for (int k = 0; k < 300 && r.server.abandoned() == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(r.server.abandoned(), 1);
    // The worker is free again.
    httplib::Client c = r.Client();
    // There is one worker, so an answer to this small view shows that the abandoned computation no
    // longer holds it.
    const httplib::Result res =
        c.Get("/api/map?lat_min=40&lat_max=41&lon_min=0&lon_max=1&step=0.5");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
