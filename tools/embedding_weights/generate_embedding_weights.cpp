// Writes a stand-in for the trained embedding weights: 4864 finite doubles,
// little-endian, in the network's element order (W1 8x64, B1, ALPHA1, W2
// 64x64, B2, ALPHA2). The values come from integer arithmetic only, so the file
// is the same on every machine and compiler. They make no real verdicts: they
// only give the network realistic magnitudes and a mix of slope signs.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// splitmix64: small, well mixed and fully specified.
struct Stream {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1) with 53 random bits; exact in double precision.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }
    // Roughly normal with standard deviation 1: a sum of four uniforms.
    double normal() {
        double s = uniform() + uniform();
        s = s + uniform();
        s = s + uniform();
        return s * 0.8660254037844386;  // sqrt(3/4): each uniform has variance 1/3
    }
};

void append(std::vector<double>& out, Stream& s, int count, double scale, double shift,
            bool normal) {
    for (int i = 0; i < count; ++i) {
        double v = normal ? s.normal() : s.uniform();
        out.push_back(v * scale + shift);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    Stream s{0x51a7e0ddc0ffee11ULL};
    std::vector<double> w;
    // Inputs are nibbles 0..15 (mean 7.5), eight per row: small first-layer
    // weights and biases that straddle zero keep the pre-activations of both
    // signs, so both branches of the activation are exercised.
    append(w, s, 8 * 64, 0.08, 0.0, true);    // W1
    append(w, s, 64, 0.6, 0.0, true);         // B1
    append(w, s, 64, 0.45, 0.05, false);      // ALPHA1: slopes in [-0.4, 0.5)
    append(w, s, 64 * 64, 0.15, 0.0, true);   // W2
    append(w, s, 64, 0.2, 0.0, true);         // B2
    append(w, s, 64, 0.45, 0.05, false);      // ALPHA2
    if (w.size() != 4864) {
        std::fprintf(stderr, "internal error: %zu values\n", w.size());
        return 1;
    }

    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (double v : w) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
        unsigned char le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(bits >> (8 * i));
        if (std::fwrite(le, 1, 8, f) != 8) {
            std::perror(argv[1]);
            std::fclose(f);
            return 1;
        }
    }
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
