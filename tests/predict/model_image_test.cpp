// The embedded tree model image: its stored shape, read here independently of
// the library, and its evaluation through the binding.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "predict/binding.h"
#include "predict/model_image.h"
#include "predict/score.h"

namespace qx = quorelfxp;
namespace qp = quorelfxp::predict;

namespace {

// Little-endian reader that records a read past the end instead of failing.
struct Reader {
    qx::Bytes b;
    // le() and str() leave this at or below b.size(), but the shape test also moves it directly
    // past the node statistics and may overshoot. The next read then reports the overrun.
    std::size_t pos = 0;
    // Once set this is never cleared, so a test can read many fields and check it afterwards.
    bool overrun = false;

    // Reads n bytes, at most 8, with the low byte first: 6C 03 00 00 gives 0x6C + 0x03 * 256 =
    // 876. Past the end it returns 0 and parks pos at the end.
    std::uint64_t le(int n) {
        if (pos + static_cast<std::size_t>(n) > b.size()) {
            overrun = true;
            pos = b.size();
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint64_t{b[pos + static_cast<std::size_t>(i)]} << (8 * i);
        pos += static_cast<std::size_t>(n);
        return v;
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    // The bits are reinterpreted as signed, so FF FF FF FF reads as -1, the value that marks a
    // node without a left child.
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() {
        std::uint32_t bits = u32();
        float f;
        // memcpy carries the bit pattern over without breaking the aliasing rules, as a pointer
        // cast would.
        std::memcpy(&f, &bits, 4);
        return f;
    }
    std::string str() {
        std::uint64_t n = le(8);
        // The subtraction cannot wrap, because le(8) has just left pos at or below the size.
        // Comparing this way round also avoids adding a huge bogus length to pos.
        if (n > b.size() - pos) {
            overrun = true;
            pos = b.size();
            return {};
        }
        std::string s(reinterpret_cast<const char*>(b.data() + pos), static_cast<std::size_t>(n));
        pos += static_cast<std::size_t>(n);
        return s;
    }
};

// The row width, counting column 0, which no tree splits on. Row r starts at index r * 876 in the
// flat matrices below.
constexpr int COLUMNS = 876;

std::vector<float> predict_rows(const std::vector<float>& matrix, std::uint64_t nrow) {
    // Built on the first call and then shared by the tests in this process; it is never deleted.
    // The checks are EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    static qp::Booster* booster = [] {
        auto created = qp::Booster::create();
        EXPECT_TRUE(created.is_ok());
        auto* b = new qp::Booster(std::move(created).value());
        EXPECT_TRUE(b->set_param("nthread", "1").is_ok());
        EXPECT_TRUE(b->load_model_from_buffer(qp::embedded_model_image()).is_ok());
        return b;
    }();
    auto dmatrix = qp::DMatrix::from_dense(matrix, nrow);
    EXPECT_TRUE(dmatrix.is_ok());
    auto values = booster->predict(dmatrix.value(), 0, 0);
    EXPECT_TRUE(values.is_ok());
    // The copy lets a caller hold one result while it predicts again, as the column 0 test does.
    return std::vector<float>(values.value().begin(), values.value().end());
}

// Rows of assorted values in the shapes that feature vectors take: flags,
// counts, large sizes, small shares, signed statistics, absent values.
std::vector<float> assorted_rows(int nrow, std::uint64_t seed) {
    std::vector<float> m(static_cast<std::size_t>(nrow) * COLUMNS);
    std::uint64_t s = seed;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^64 by definition, so a seed gives the same rows on
        // each run.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 31 bits are taken because the low bits of such a generator repeat after short
        // periods.
        return static_cast<std::uint32_t>(s >> 33);
    };
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    for (int r = 0; r < nrow; ++r) {
        float* row = &m[static_cast<std::size_t>(r) * COLUMNS];
        row[0] = 0.0f;
        // Drawn once per row: the exponent runs from -2.00 to 1.99, so the scale lies between 0.01
        // and about 97.7.
        const float ngram_scale = std::pow(10.0f, static_cast<float>(next() % 400) / 100.0f - 2.0f);
        for (int c = 1; c < COLUMNS; ++c) {
            const std::uint32_t x = next();
            // One draw picks both the shape and the value: x = 15 gives 15 % 7 = 1, a count, and
            // then 15 % 64 = 15.
            switch (x % 7) {
                case 0: row[c] = static_cast<float>(x % 2); break;
                case 1: row[c] = static_cast<float>(x % 64); break;
                case 2: row[c] = static_cast<float>(x % 10000000); break;
                case 3: row[c] = static_cast<float>(x % 10000) / 100000.0f; break;
                case 4: row[c] = (static_cast<float>(x % 2001) / 1000.0f - 1.0f) * ngram_scale; break;
                case 5: row[c] = NaN; break;
                default: row[c] = static_cast<float>(x % 3); break;
            }
        }
    }
    return m;
}

}  // namespace

TEST(ModelImage, HasTheDocumentedShape) {
    qx::Bytes image = qp::embedded_model_image();
    ASSERT_EQ(image.size(), qp::MODEL_IMAGE_SIZE);
    Reader r{image};
    EXPECT_EQ(r.u32(), 0x80000000u);  // base score -0.0
    EXPECT_EQ(r.u32(), 876u);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 1);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(r.u32(), 0u) << "learner reserved " << i;
    // Five fields and 29 reserved words make 34 * 4 = 136 bytes.
    EXPECT_EQ(r.pos, 136u);
    EXPECT_EQ(r.str(), "binary:logistic");
    EXPECT_EQ(r.str(), "gbtree");
    // Two strings of 15 and 6 characters, each after an eight-byte length, add 23 + 14 = 37 bytes
    // to 136.
    EXPECT_EQ(r.pos, 173u);
    EXPECT_EQ(r.i32(), 900);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 876);
    EXPECT_EQ(r.i32(), 0);
    EXPECT_EQ(r.le(8), 0u);
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 0);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(r.u32(), 0u) << "booster reserved " << i;
    // Six 4-byte fields, one of 8 bytes and 32 reserved words add 24 + 8 + 128 = 160 bytes to 173.
    EXPECT_EQ(r.pos, 333u);

    std::uint64_t nodes_total = 0;
    int fewest = 1 << 30, most = 0;
    std::set<std::uint32_t> split_columns;
    // Stopping at an overrun avoids a flood of failures from trees that read as zeros.
    for (int t = 0; t < 900 && !r.overrun; ++t) {
        EXPECT_EQ(r.i32(), 1) << "roots of tree " << t;
        const std::int32_t nodes = r.i32();
        const std::int32_t deleted = r.i32();
        (void)r.i32();  // depth
        EXPECT_EQ(r.i32(), 876) << "features of tree " << t;
        EXPECT_EQ(r.i32(), 0);
        for (int i = 0; i < 31; ++i) (void)r.u32();
        // A negative count would turn into a huge one in the cast that moves pos below, so the
        // test must end here.
        ASSERT_GT(nodes, 0);
        nodes_total += static_cast<std::uint64_t>(nodes);
        fewest = std::min(fewest, nodes);
        most = std::max(most, nodes);
        int deleted_seen = 0;
        for (int n = 0; n < nodes; ++n) {
            (void)r.i32();
            const std::int32_t left = r.i32();
            const std::int32_t right = r.i32();
            const std::uint32_t sindex = r.u32();
            (void)r.f32();
            // Deleted nodes are told apart first, so that their index never enters split_columns.
            if (sindex == 0xFFFFFFFFu) {
                ++deleted_seen;
            } else if (left != -1) {
                // The two children of a split sit next to each other in the node array.
                EXPECT_EQ(right, left + 1);
                // The mask drops the top bit, which is not part of the column number.
                split_columns.insert(sindex & 0x7FFFFFFFu);
            }
        }
        EXPECT_EQ(deleted_seen, deleted) << "tree " << t;
        r.pos += static_cast<std::size_t>(nodes) * 16;  // statistics
    }
    ASSERT_FALSE(r.overrun);
    // A tree takes 37 * 4 = 148 bytes before its nodes, and a node takes 20 bytes plus 16 of
    // statistics: 333 + 900 * 148 + 171828 * 36 = 6319341.
    EXPECT_EQ(r.pos, 6319341u);
    EXPECT_EQ(nodes_total, 171828u);
    EXPECT_GE(fewest, 33);
    EXPECT_LE(most, 255);
    EXPECT_EQ(split_columns.size(), 792u);
    EXPECT_EQ(split_columns.count(0), 0u);
    EXPECT_LE(*split_columns.rbegin(), 875u);
    for (int t = 0; t < 900; ++t) EXPECT_EQ(r.i32(), 0) << "output group of tree " << t;
    EXPECT_EQ(r.le(8), 3u);
    const std::pair<std::string, std::string> attributes[] = {
        {"best_iteration", "899"},
        {"best_msg", "[899]\ttrain-logloss:0.000587"},
        {"best_score", "0.000587"}};
    for (const auto& [key, value] : attributes) {
        EXPECT_EQ(r.str(), key);
        EXPECT_EQ(r.str(), value);
    }
    EXPECT_EQ(r.le(8), 1u);
    EXPECT_EQ(r.str(), "logloss");
    EXPECT_FALSE(r.overrun);
    // Ending exactly at the size shows that no bytes follow the last string.
    EXPECT_EQ(r.pos, image.size());
}

TEST(ModelImage, GivesOneProbabilityPerRowAndIgnoresColumnZero) {
    const int nrow = 64;
    std::vector<float> m = assorted_rows(nrow, 7);
    // Extremes and absent values must stay within the logistic range too.
    const float extremes[] = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::quiet_NaN(), -0.0f};
    // Rows 0 to 4 are each filled with a single extreme; column 0 keeps its zero.
    for (int r = 0; r < 5; ++r) {
        for (int c = 1; c < COLUMNS; ++c) m[static_cast<std::size_t>(r) * COLUMNS + static_cast<std::size_t>(c)] = extremes[r];
    }
    const std::vector<float> base = predict_rows(m, nrow);
    ASSERT_EQ(base.size(), static_cast<std::size_t>(nrow));
    for (float v : base) {
        // A NaN result fails this comparison too, so the pair of checks also rules out NaN.
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    for (float column0 : {1.0f, -1.0e30f, 12345.678f}) {
        for (int r = 0; r < nrow; ++r) m[static_cast<std::size_t>(r) * COLUMNS] = column0;
        const std::vector<float> changed = predict_rows(m, nrow);
        ASSERT_EQ(changed.size(), base.size());
        for (int r = 0; r < nrow; ++r) {
            // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 for the same
            // score.
            EXPECT_EQ(std::memcmp(&changed[static_cast<std::size_t>(r)], &base[static_cast<std::size_t>(r)], sizeof(float)), 0)
                << "row " << r << " with column 0 = " << column0;
        }
    }
}

#if QX_STAND_IN_MODEL_IMAGE
// The stand-in's made-up tree values are spread so that varied inputs reach
// every confidence level.
TEST(StandInModelImage, ScoresSpanAllFiveLevels) {
    const int nrow = 400;
    const std::vector<float> scores = predict_rows(assorted_rows(nrow, 99), nrow);
    int per_level[5] = {};
    // The level is used directly as an index, so confidence_level has to stay within 0 to 4.
    for (float s : scores) ++per_level[qp::confidence_level(s)];
    for (int level = 0; level < 5; ++level) EXPECT_GT(per_level[level], 0) << "level " << level;
}
#endif
