// Writes a tokenized file for measuring whole programs:
//
//   make_bench_input realistic|dense|largest|image PATH
//
// largest is the largest valid file, 65,539 bytes of realistic records;
// image a full double-density DOS 2 disk (ATR) of realistic sources.

#include "bench_inputs.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace m65::bench;
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "realistic" && kind != "dense" && kind != "largest" && kind != "image") {
        std::fprintf(stderr, "usage: %s realistic|dense|largest|image PATH\n", argv[0]);
        return 2;
    }
    if (kind == "image") {
        TokenizedFileBuilder::writeFile(argv[2], fullDisk());
        return 0;
    }
    const Bytes file = kind == "realistic" ? realisticFile() : kind == "dense" ? denseFile() : largestFile();
    TokenizedFileBuilder::writeFile(argv[2], file);
    return 0;
}
