// Runs a fuzz target without a fuzzing engine: each seed named on the command line (a file, or
// every file of a folder), then a fixed number of variations of each (bytes changed, cut out
// or repeated, the same ones on every run), so that the suite drives the target over more
// than its seeds. A fault ends the program; under the sanitizers, with their report.
//
//     replay_seeds [--variations N] SEED...
#include <cstdint>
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

void Run(const std::string& bytes) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

std::string Vary(const std::string& seed, std::mt19937& random) {
    std::string bytes = seed;
    // Bytes that matter to the formats read here: JSON's punctuation, small numbers, 0xFF.
    static const char kTelling[] = "{}[],:\"\\0123456789-.etfn\x00\x01\x02\x03\x09\xff";
    for (int changes = 1 + static_cast<int>(random() % 4); changes > 0; --changes) {
        if (bytes.empty()) bytes.push_back('\0');
        const size_t at = random() % bytes.size();
        switch (random() % 4) {
            case 0: bytes[at] = static_cast<char>(random()); break;
            case 1: bytes[at] = kTelling[random() % (sizeof kTelling - 1)]; break;
            case 2: bytes.erase(at, 1 + random() % 64); break;
            default: bytes.insert(at, bytes.substr(random() % bytes.size(), 1 + random() % 64)); break;
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    int variations = 200;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--variations") == 0 && i + 1 < argc) {
            variations = std::atoi(argv[++i]);
            continue;
        }
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
            }
        } else {
            files.push_back(path);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
                return 2;
            }
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "usage: replay_seeds [--variations N] SEED...\n");
        return 2;
    }
    for (size_t s = 0; s < seeds.size(); ++s) {
        Run(seeds[s]);
        std::mt19937 random(static_cast<uint32_t>(s + 1));
        for (int v = 0; v < variations; ++v) Run(Vary(seeds[s], random));
    }
    std::printf("%zu seeds, %d variations each: no fault\n", seeds.size(), variations);
    return 0;
}
