// replay_main -- runs a fuzz target over files without libFuzzer, so the
// seed corpus and every input that once failed are a test in any build.
//
//   <target> PATH...   each PATH a file or a directory (its regular files,
//                      in name order, except names starting with '.').
// Exits 0 when every input passed; a failing input aborts in the target
// after its name has been printed. At least one input must be found, so a
// wrong path cannot pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

void Replay(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f),
                                  std::istreambuf_iterator<char>()};
    std::fprintf(stderr, "replay %s (%zu bytes)\n", file.string().c_str(), bytes.size());
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.data(), data.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t inputs = 0;
    for (int a = 1; a < argc; ++a) {
        const fs::path p(argv[a]);
        if (fs::is_directory(p)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& e : fs::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string().rfind('.', 0) != 0)
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const fs::path& f : files)
                Replay(f);
            inputs += files.size();
        } else if (fs::is_regular_file(p)) {
            Replay(p);
            ++inputs;
        } else {
            std::fprintf(stderr, "no such file or directory: %s\n", argv[a]);
            return 2;
        }
    }
    if (inputs == 0) {
        std::fprintf(stderr, "no inputs found\n");
        return 2;
    }
    std::printf("%zu inputs passed\n", inputs);
    return 0;
}
