// Writes a tokenized file for measuring whole programs:
//
//   make_bench_input realistic|dense|largest|real|image|mydos PATH
//   make_bench_input collection FOLDER COUNT
//
// dense, largest and real are files of the largest valid size, 65,539 bytes:
// dense of short records that hold every kind of item, largest of realistic
// records, real of records shaped like those of real sources;
// image a full double-density DOS 2 disk (ATR) of realistic sources; mydos a
// full MyDOS disk of 65,535 sectors of 256 bytes (16 MiB) in 60 folders;
// collection COUNT such disks, each of its own files, in folders of 100;
// small-disks COUNT double-density disks of a few sources each (2 to 5), the
// shape of real collections, in folders of 100.

#include "bench_inputs.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    using namespace m65::bench;
    if (argc == 4 && (std::string(argv[1]) == "collection" || std::string(argv[1]) == "small-disks")) {
        const Bytes source = realisticFile();
        const bool few = std::string(argv[1]) == "small-disks";
        const unsigned count = static_cast<unsigned>(std::stoul(argv[3]));
        for (unsigned n = 0; n < count; ++n) {
            const std::filesystem::path folder = std::filesystem::path(argv[2]) / ("box" + std::to_string(n / 100));
            std::filesystem::create_directories(folder);
            TokenizedFileBuilder::writeFile((folder / ("disk" + std::to_string(n) + ".atr")).string(),
                                            few ? fullDisk(n + 1, source, 2 + n % 4) : fullDisk(n + 1, source));
        }
        return 0;
    }
    const std::string kind = argc == 3 ? argv[1] : "";
    if (kind != "realistic" && kind != "dense" && kind != "largest" && kind != "real" && kind != "image" &&
        kind != "mydos") {
        std::fprintf(stderr, "usage: %s realistic|dense|largest|real|image|mydos PATH | collection|small-disks FOLDER COUNT\n",
                     argv[0]);
        return 2;
    }
    if (kind == "image" || kind == "mydos") {
        TokenizedFileBuilder::writeFile(argv[2], kind == "image" ? fullDisk() : largeMyDosDisk());
        return 0;
    }
    const Bytes file = kind == "realistic" ? realisticFile()
                       : kind == "dense"   ? denseFile()
                       : kind == "real"    ? realShapedFile()
                                           : largestFile();
    TokenizedFileBuilder::writeFile(argv[2], file);
    return 0;
}
