// Writes the stand-in tree model image: the exact shape of the trained image
// (binary model format of the gradient-boosting library, 0.8x series, 900
// trees over 876 columns, logistic output) with made-up tree values. It gives
// no real verdicts. Deterministic on every platform: integer arithmetic and
// basic IEEE operations only, no libm and no library distributions.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int TREES = 900;
constexpr int FEATURES = 876;           // matrix columns: 0.0, then 875 values
constexpr int TOTAL_NODES = 171828;
constexpr int MIN_NODES = 33;
constexpr int MAX_NODES = 255;
constexpr int SPLIT_COLUMNS = 792;
constexpr int MAX_DEPTH = 10;
constexpr std::size_t IMAGE_SIZE = 6323091;

// splitmix64: small, fast and fully specified.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool coin(double p) { return unit() < p; }
    // Roughly normal, mean 0, standard deviation 1 (sum of 12 uniforms).
    double normal() {
        double s = 0.0;
        for (int i = 0; i < 12; ++i) {
            s += unit();
        }
        return s - 6.0;
    }
};

// A positive value of about 10^e, with three significant digits.
double scaled(Random& r, int lowest_exponent, int highest_exponent) {
    static const double POW10[] = {1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,
                                   1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8};
    const int e = lowest_exponent +
                  static_cast<int>(r.below(static_cast<std::uint32_t>(highest_exponent - lowest_exponent + 1)));
    const double mantissa = static_cast<double>(100 + r.below(900)) / 100.0;  // 1.00 to 9.99
    return mantissa * POW10[e + 6];
}

class Writer {
public:
    void u32(std::uint32_t v) { raw(&v, 4); }
    void i32(std::int32_t v) { raw(&v, 4); }
    void u64(std::uint64_t v) { raw(&v, 8); }
    void f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void zeros(int words) {
        for (int i = 0; i < words; ++i) {
            u32(0);
        }
    }
    void str(const std::string& s) {
        u64(s.size());
        for (char c : s) {
            out.push_back(static_cast<std::uint8_t>(c));
        }
    }
    std::vector<std::uint8_t> out;

private:
    // Little-endian whatever the host: write byte by byte.
    void raw(const void* p, int n) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
};

struct Node {
    std::int32_t parent = -1;
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::uint32_t sindex = 0;
    float info = 0.0f;
    std::int32_t depth = 0;
    bool deleted = false;
    // statistics
    float loss_chg = 0.0f;
    float sum_hess = 0.0f;
    float base_weight = 0.0f;
};

// Uniform in [lo, hi).
double between(Random& r, double lo, double hi) { return lo + (hi - lo) * r.unit(); }

// Split threshold for a column, drawn from the range that the feature at that
// position takes in real files, so that real files part ways at many splits.
float threshold_for(Random& r, int column) {
    const int f = column - 1;  // feature index
    if (f <= 24 || (f >= 31 && f <= 238) || (f >= 255 && f <= 270) || (f >= 321 && f <= 334)) {
        return 0.5f;  // flags and one-hot values
    }
    if (f <= 30) {
        return static_cast<float>(r.below(64)) + 0.5f;  // header sizes and counts
    }
    if (f <= 254) {
        return static_cast<float>(r.below(3)) + 4.5f;  // segment flags, mostly 4 to 6
    }
    if (f <= 282) {
        return static_cast<float>(scaled(r, 1, 6));  // address and size statistics
    }
    if (f <= 320 || (f >= 335 && f <= 361)) {
        return r.coin(0.75) ? 0.5f : static_cast<float>(r.below(4)) + 1.5f;  // name and anomaly counts
    }
    if (f <= 617) {
        return static_cast<float>(scaled(r, -5, -2));  // byte shares
    }
    if (f == 618) {
        return static_cast<float>(scaled(r, 0, 5));  // bytes after the structures
    }
    // Pooled embedding statistics: maxima, means, minima, deviations.
    switch ((f - 619) / 64) {
        case 0: return static_cast<float>(between(r, 0.5, 6.0));
        case 1: return static_cast<float>(between(r, -0.5, 1.5));
        case 2: return r.coin(0.6) ? static_cast<float>(between(r, -1.5, 0.0))
                                   : static_cast<float>(scaled(r, -6, -4));
        default: return static_cast<float>(between(r, 0.1, 1.0));
    }
}

struct Tree {
    std::vector<Node> nodes;
    int deleted = 0;
    int max_depth = 0;
};

Tree grow_tree(Random& r, int slots, int deleted) {
    Tree t;
    t.nodes.reserve(static_cast<std::size_t>(slots));
    t.nodes.push_back(Node{});
    t.nodes[0].sum_hess = static_cast<float>(200.0 + 100.0 * r.unit());
    const int splits = (slots - 1) / 2;
    std::vector<int> open{0};  // leaves that may still be split
    for (int s = 0; s < splits; ++s) {
        const std::size_t pick = r.below(static_cast<std::uint32_t>(open.size()));
        const int id = open[pick];
        open[pick] = open.back();
        open.pop_back();
        // The right child always directly follows the left one.
        const int left = static_cast<int>(t.nodes.size());
        Node& parent = t.nodes[static_cast<std::size_t>(id)];
        parent.left = left;
        parent.right = left + 1;
        const float hess = parent.sum_hess;
        const int depth = parent.depth + 1;
        const double share = 0.2 + 0.6 * r.unit();
        for (int side = 0; side < 2; ++side) {
            Node child;
            child.parent = side == 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(id) | (1u << 31)) : id;
            child.depth = depth;
            child.sum_hess = static_cast<float>(side == 0 ? hess * share : hess * (1.0 - share));
            t.nodes.push_back(child);
            if (depth < MAX_DEPTH) {
                open.push_back(left + side);
            }
        }
        if (depth > t.max_depth) {
            t.max_depth = depth;
        }
    }
    // Pruning: a split whose children are both leaves becomes a leaf again; the
    // children's slots stay in the table, marked deleted.
    for (int d = 0; d < deleted / 2; ++d) {
        std::vector<int> prunable;
        for (std::size_t i = 0; i < t.nodes.size(); ++i) {
            const Node& n = t.nodes[i];
            if (n.left >= 0 && t.nodes[static_cast<std::size_t>(n.left)].left < 0 &&
                t.nodes[static_cast<std::size_t>(n.right)].left < 0) {
                prunable.push_back(static_cast<int>(i));
            }
        }
        Node& n = t.nodes[static_cast<std::size_t>(prunable[r.below(static_cast<std::uint32_t>(prunable.size()))])];
        t.nodes[static_cast<std::size_t>(n.left)].deleted = true;
        t.nodes[static_cast<std::size_t>(n.right)].deleted = true;
        n.left = -1;
        n.right = -1;
        n.loss_chg = 0.0f;
    }
    t.deleted = deleted;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    Random r{0x51AB0E5EEDull};

    // Node slots per tree: odd, 33 to 255, 171,828 in all; one tree at each bound.
    std::vector<int> extra(TREES);  // slots = 33 + 2 * extra
    const int max_extra = (MAX_NODES - MIN_NODES) / 2;
    int sum = 0;
    for (int i = 0; i < TREES; ++i) {
        const double u = r.unit();
        extra[static_cast<std::size_t>(i)] = static_cast<int>(max_extra * (1.0 - u * u * u));
        sum += extra[static_cast<std::size_t>(i)];
    }
    extra[7] = 0;
    extra[13] = max_extra;
    sum = 0;
    for (int e : extra) {
        sum += e;
    }
    const int target = (TOTAL_NODES - TREES * MIN_NODES) / 2;
    while (sum != target) {
        const std::size_t i = r.below(TREES);
        if (i == 7 || i == 13) {
            continue;
        }
        if (sum < target && extra[i] < max_extra) {
            ++extra[i];
            ++sum;
        } else if (sum > target && extra[i] > 0) {
            --extra[i];
            --sum;
        }
    }

    // The split columns: 792 distinct ones among 1 to 875, never column 0.
    std::vector<int> columns;
    for (int c = 1; c < FEATURES; ++c) {
        columns.push_back(c);
    }
    for (std::size_t i = columns.size() - 1; i > 0; --i) {
        std::swap(columns[i], columns[r.below(static_cast<std::uint32_t>(i + 1))]);
    }
    columns.resize(SPLIT_COLUMNS);

    std::vector<Tree> trees;
    trees.reserve(TREES);
    for (int i = 0; i < TREES; ++i) {
        const int slots = MIN_NODES + 2 * extra[static_cast<std::size_t>(i)];
        const double u = r.unit();
        const int deleted = u < 0.6 ? 0 : u < 0.9 ? 2 : 4;
        trees.push_back(grow_tree(r, slots, deleted));
    }

    // Split columns, thresholds and leaf values. The first 792 splits take
    // each column once; the rest draw from the same set.
    std::size_t split_number = 0;
    for (Tree& t : trees) {
        for (Node& n : t.nodes) {
            if (n.deleted) {
                n.sindex = 0xFFFFFFFFu;
                n.info = static_cast<float>(0.1 * r.normal());
                continue;
            }
            const int column = split_number < columns.size()
                                   ? columns[split_number]
                                   : columns[r.below(static_cast<std::uint32_t>(columns.size()))];
            const bool default_left = r.coin(0.5);
            if (n.left >= 0) {
                ++split_number;
                n.sindex = static_cast<std::uint32_t>(column) | (default_left ? 1u << 31 : 0u);
                n.info = threshold_for(r, column);
                n.loss_chg = static_cast<float>(scaled(r, -2, 1));
            } else {
                // Leaf: the margin contribution. Spread wide enough that the
                // sum over 900 trees spans all five confidence levels.
                n.sindex = 0;
                n.info = static_cast<float>(0.2 * r.normal());
            }
            n.base_weight = static_cast<float>(n.info * 3.0f);
        }
    }

    Writer w;
    // Learner parameters: base score -0.0 (a base margin of zero), features,
    // classes, extra-attributes flag, evaluation-metrics flag, 29 reserved words.
    w.u32(0x80000000u);
    w.u32(FEATURES);
    w.i32(0);
    w.i32(1);
    w.i32(1);
    w.zeros(29);
    w.str("binary:logistic");
    w.str("gbtree");
    // Tree-booster parameters.
    w.i32(TREES);
    w.i32(1);         // roots
    w.i32(FEATURES);
    w.i32(0);         // filler
    w.u64(0);         // prediction-buffer size
    w.i32(1);         // output groups
    w.i32(0);         // leaf-vector size
    w.zeros(32);
    for (const Tree& t : trees) {
        w.i32(1);  // roots
        w.i32(static_cast<std::int32_t>(t.nodes.size()));
        w.i32(t.deleted);
        w.i32(t.max_depth);
        w.i32(FEATURES);
        w.i32(0);  // leaf-vector size
        w.zeros(31);
        for (const Node& n : t.nodes) {
            w.i32(n.parent);
            w.i32(n.left);
            w.i32(n.right);
            w.u32(n.sindex);
            w.f32(n.info);
        }
        for (const Node& n : t.nodes) {
            w.f32(n.loss_chg);
            w.f32(n.sum_hess);
            w.f32(n.base_weight);
            w.i32(0);  // leaf child count
        }
    }
    for (int i = 0; i < TREES; ++i) {
        w.i32(0);  // output group
    }
    w.u64(3);
    w.str("best_iteration");
    w.str("899");
    w.str("best_msg");
    w.str("[899]\ttrain-logloss:0.000587");
    w.str("best_score");
    w.str("0.000587");
    w.u64(1);
    w.str("logloss");

    if (w.out.size() != IMAGE_SIZE) {
        std::fprintf(stderr, "model image has %zu bytes, expected %zu\n", w.out.size(), IMAGE_SIZE);
        return 1;
    }
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(w.out.data(), 1, w.out.size(), f) != w.out.size() ||
        std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
