// Runs a fuzz target over the files given (folders: every file in them) without the fuzzing
// engine: the regression run of the seed corpus in builds made without libFuzzer. Every
// input runs twice, and the run fails when the second leaves more descriptors open than the
// first: a fuzzing run repeats inputs by the hundred thousand, and a descriptor left per
// input uses them all up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The descriptors open in this process; -1 where /proc cannot tell.
int openfds() {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? -1 : n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p = std::filesystem::absolute(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 1;
  }
  LLVMFuzzerInitialize(&argc, &argv);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "cannot read %s\n", f.c_str());
      return 1;
    }
    in.close();
    std::fprintf(stderr, "%s (%zu bytes)\n", f.c_str(), bytes.size());
    // An input leaves its units open until the next one starts; a second run of the same
    // input ends as the first did, unless the first left something no start puts away.
    int fds = -1;
    for (int run = 0; run < 2; ++run) {
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      const int now = openfds();
      if (fds < 0) {
        fds = now;
      } else if (now > fds) {
        std::fprintf(stderr, "%s: %s leaves %d descriptor(s) open (%d open after its first run, %d after its second)\n",
                     argv[0], f.c_str(), now - fds, fds, now);
        // A descriptor whose link cannot be read is listed without its file, and the list goes on.
        std::error_code ec, unread;
        for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
          std::fprintf(stderr, "  %s -> %s\n", it->path().filename().c_str(),
                       std::filesystem::read_symlink(it->path(), unread).c_str());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "%zu inputs ran\n", files.size());
  return 0;
}
