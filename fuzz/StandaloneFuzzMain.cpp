// Runs a fuzz target without libFuzzer: every file of the given corpus folders, then
// -runs=N seeded mutations of them (bit flips, byte edits, cuts, splices, random blobs).
// A crash or sanitizer report fails the run; a clean run prints a one-line summary.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void runOne(const Bytes& input) {
    // A fresh heap copy of exactly the input's size, so out-of-bounds reads are caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

Bytes mutate(const Bytes& seed, const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
    Bytes out = seed;
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : size_t(rng() % n); };
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 7) {
        case 0:  // flip one bit
            if (!out.empty()) out[pick(out.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:  // set a byte to an interesting value
            if (!out.empty()) {
                static const uint8_t values[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x20, 0x1f, 0x40};
                out[pick(out.size())] = values[rng() % sizeof values];
            }
            break;
        case 2:  // cut the tail
            if (!out.empty()) out.resize(pick(out.size()));
            break;
        case 3:  // insert random bytes
        {
            Bytes extra(1 + rng() % 16);
            for (auto& b : extra) b = uint8_t(rng());
            out.insert(out.begin() + std::ptrdiff_t(pick(out.size() + 1)), extra.begin(), extra.end());
            break;
        }
        case 4:  // erase a range
            if (!out.empty()) {
                size_t at = pick(out.size());
                size_t n = 1 + pick(std::min<size_t>(out.size() - at, 32));
                out.erase(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(std::min(out.size(), at + n)));
            }
            break;
        case 5:  // splice with another corpus entry
            if (!corpus.empty()) {
                const Bytes& other = corpus[pick(corpus.size())];
                size_t at = pick(out.size() + 1);
                size_t from = pick(other.size() + 1);
                out.resize(at);
                out.insert(out.end(), other.begin() + std::ptrdiff_t(from), other.end());
            }
            break;
        default:  // overwrite a little-endian word with a boundary value
            if (out.size() >= 4) {
                static const uint32_t words[] = {0, 1, 0xffff, 0x10000, 0x7fffffff, 0xffffffff, 65536, 1436};
                uint32_t w = words[rng() % (sizeof words / sizeof words[0])];
                size_t at = pick(out.size() - 3);
                std::memcpy(&out[at], &w, 4);
            }
            break;
        }
    }
    return out;
}

}  // namespace

// Under AddressSanitizer, freed memory waits in a quarantine (256 MB by default) before reuse, so
// a seed run of thousands of short inputs touches fresh pages for nearly every allocation, and
// page faults become most of its time. One input allocates far less than 64 MB, so a use after
// free within an input is still caught. The __tls_get_addr hook is off for the reason given in
// scripts/test.sh. ASAN_OPTIONS overrides this.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64:intercept_tls_get_addr=0"; }

int main(int argc, char** argv) {
    long runs = 10000;
    uint64_t seed = 0x5eed;
    std::vector<Bytes> corpus;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::strtol(arg.c_str() + 6, nullptr, 10);
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
        } else if (arg.rfind("-", 0) == 0) {
            continue;  // other libFuzzer flags do not apply here
        } else {
            std::filesystem::path p(arg);
            std::vector<std::filesystem::path> files;
            if (std::filesystem::is_directory(p)) {
                for (const auto& e : std::filesystem::directory_iterator(p))
                    if (e.is_regular_file()) files.push_back(e.path());
            } else if (std::filesystem::is_regular_file(p)) {
                files.push_back(p);
            }
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                std::ifstream in(f, std::ios::binary);
                corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    for (const auto& c : corpus) runOne(c);
    std::mt19937_64 rng(seed);
    for (long r = 0; r < runs; ++r) {
        Bytes input;
        if (corpus.empty() || rng() % 8 == 0) {
            input.resize(rng() % 512);
            for (auto& b : input) b = uint8_t(rng());
        } else {
            input = mutate(corpus[rng() % corpus.size()], corpus, rng);
        }
        runOne(input);
    }
    std::printf("fuzz: %zu corpus inputs and %ld mutations ran clean\n", corpus.size(), runs);
    return 0;
}
