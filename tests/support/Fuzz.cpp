// libFuzzer's two entry points.
#include "tests/support/Fuzz.h"

// The last argument is the corpus, unless it is a file to replay.
extern "C" __attribute__((visibility("default"))) int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const std::string corpus = (*argv)[*argc - 1];
    if (corpus.starts_with('-') || std::filesystem::is_regular_file(corpus))
        return 0;
    std::filesystem::create_directories(corpus);
    int number = 0;
    for (const Bytes& seed : FuzzSeeds())
        WriteWholeFile(corpus + "/seed-" + std::to_string(number++), seed);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzOne({data, size});
    return 0;
}
