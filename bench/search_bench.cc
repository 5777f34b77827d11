// The cost of walking a large inbound directory: the directory search with an
// open, a read of the first 512 bytes and a close of every TIC file, against
// a plain readdir loop doing the same opens and reads (the floor).
//
//   search_bench          both, timed by Google Benchmark
//   search_bench --walk   each walk once, for counting instructions:
//       valgrind --tool=callgrind --toggle-collect='*walkWith*' search_bench --walk
//       callgrind_annotate --inclusive=yes callgrind.out.<pid> | grep walkWith
//
// The directory (100,000 entries, 1,000 of them TIC files) is made afresh in a
// temporary directory at every start and removed at the end. The floor touches
// the host directly on purpose: it is what the services are measured against.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "sys/directory.h"
#include "sys/text_file.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

constexpr int kEntries = 100000;
constexpr int kTicFiles = 1000;

std::string ticContents(int number) {
    std::string text = "Area NODEDIFF\r\nOrigin 2:5020/1\r\nFrom 2:5020/1\r\nFile NODEDIFF." +
                       std::to_string(number % 1000) + "\r\nDesc Weekly nodelist difference\r\n";
    while (text.size() < 700) text += "Path 2:5020/1 1700000000 Mon Jan 01 00:00:00 2024 UTC\r\n";
    return text;
}

// Makes the directory: TIC files spread evenly among other files, as an inbound
// directory that also holds the archives the TIC files announce.
void makeDirectory(const std::string& directory) {
    for (int i = 0; i < kEntries; ++i) {
        const bool tic = i % (kEntries / kTicFiles) == 0;
        char name[32];
        std::snprintf(name, sizeof name, tic ? "T%07d.TIC" : "F%07d.ZIP", i);
        const std::string path = directory + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        if (tic) {
            const std::string text = ticContents(i);
            if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
        }
        ::close(fd);
    }
}

// One walk through the services, as the viewer walks the TIC directory.
__attribute__((noinline)) long walkWithSearch() {
    long bytes = 0;
    for (std::string name = findFirstFile("*.TIC"); !name.empty(); name = findNextFile()) {
        const TextFile file = openForReading(name);
        for (int i = 0; i < 512; ++i) {
            const int b = readByte(file, Inner{});
            if (b < 0) break;
            bytes += b;
        }
        closeFile(file);
    }
    return bytes;
}

bool endsWithTic(const char* name) {
    const std::size_t length = std::strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".tic") == 0;
}

// The floor: the same opens and reads straight on the host.
__attribute__((noinline)) long walkWithReaddir(const std::string& directory) {
    long bytes = 0;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return -1;
    char buffer[512];
    std::string path;
    while (const dirent* entry = readdir(dir)) {
        if (!endsWithTic(entry->d_name)) continue;
        path.assign(directory).append("/").append(entry->d_name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i) bytes += static_cast<unsigned char>(buffer[i]);
        ::close(fd);
    }
    closedir(dir);
    return bytes;
}

std::unique_ptr<TestHost> host;

void BM_SearchOpenReadClose(benchmark::State& state) {
    long bytes = 0;
    for (auto _ : state) {
        bytes = walkWithSearch();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["entries"] = kEntries;
    state.counters["tic_files"] = kTicFiles;
}

void BM_ReaddirOpenReadClose(benchmark::State& state) {
    const std::string directory = host->root().string();
    long bytes = 0;
    for (auto _ : state) {
        bytes = walkWithReaddir(directory);
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK(BM_SearchOpenReadClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaddirOpenReadClose)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestin

int main(int argc, char** argv) {
    using namespace kestin;
    TestHostOptions options;
    options.outputIsConsole = false;
    host = std::make_unique<TestHost>(options);
    makeDirectory(host->root().string());

    bool walkOnce = false;
    for (int i = 1; i < argc; ++i) walkOnce = walkOnce || std::string_view(argv[i]) == "--walk";
    int status = 0;
    if (walkOnce) {
        const long search = walkWithSearch();
        const long floor = walkWithReaddir(host->root().string());
        // Both walks must have read the same bytes.
        status = search == floor ? 0 : 1;
        std::printf("search %ld bytes, floor %ld bytes\n", search, floor);
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    host.reset();
    return status;
}
