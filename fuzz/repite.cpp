// Replays inputs through a fuzz target's entry point, without the fuzzer: every file named on
// the command line, or every file inside a folder named there. Used by the normal test run for
// the inputs that once broke something.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t tam);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

// The structure-aware target's mutator asks the fuzzer for mutations; replaying never mutates.
extern "C" size_t LLVMFuzzerMutate(uint8_t*, size_t tam, size_t) { return tam; }

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> entradas;
  for (int i = 1; i < argc; ++i) {
    fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) entradas.push_back(e.path());
    } else {
      entradas.push_back(p);
    }
  }
  for (const fs::path& p : entradas) {
    std::ifstream f(p, std::ios::binary);
    std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::printf("%s\n", p.filename().string().c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(datos.data()), datos.size());
  }
  std::printf("%zu entradas repetidas\n", entradas.size());
  return 0;
}
