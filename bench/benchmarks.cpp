// What the stack, the number list and the highscore file cost, each beside
// the work it is measured against, and the stack's targets as ratios of one
// run: within 10% of a bare allocate/free loop, no slower than
// std::forward_list.
#include "highscore_format.h"
#include "highscores.h"
#include "numbers.h"
#include "stack.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <forward_list>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMillion = 1000000;

void* payload()
{
    static int value = 42;
    return &value;
}

void stackPushPop(benchmark::State& state)
{
    StackNode* stack = nullptr;
    for (auto _ : state) {
        stack = push(stack, payload());
        benchmark::DoNotOptimize(stack);
        stack = pop(stack);
        benchmark::ClobberMemory();
    }
}

void forwardListPushPop(benchmark::State& state)
{
    std::forward_list<void*> list;
    for (auto _ : state) {
        list.push_front(payload());
        benchmark::DoNotOptimize(list.front());
        list.pop_front();
        benchmark::ClobberMemory();
    }
}

// The floor: one allocation and one release of a node-sized block.
void allocateFreePair(benchmark::State& state)
{
    for (auto _ : state) {
        void* block = std::malloc(sizeof(StackNode));
        benchmark::DoNotOptimize(block);
        std::free(block);
        benchmark::ClobberMemory();
    }
}

void stackPushMillionThenClear(benchmark::State& state)
{
    for (auto _ : state) {
        StackNode* stack = nullptr;
        for (int i = 0; i < kMillion; ++i) {
            stack = push(stack, payload());
        }
        benchmark::DoNotOptimize(stack);
        clearStack(stack);
        benchmark::ClobberMemory();
    }
}

void forwardListPushMillionThenClear(benchmark::State& state)
{
    for (auto _ : state) {
        std::forward_list<void*> list;
        for (int i = 0; i < kMillion; ++i) {
            list.push_front(payload());
        }
        benchmark::DoNotOptimize(list.front());
        list.clear();
        benchmark::ClobberMemory();
    }
}

// The floor: a million node-sized blocks allocated, then released newest
// first, the order a stack must release its nodes in (the allocator's cost
// depends on it); the pointers are kept in an array made before the clock runs.
void allocateMillionThenFree(benchmark::State& state)
{
    std::vector<void*> blocks(kMillion);
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = std::malloc(sizeof(StackNode));
        }
        benchmark::DoNotOptimize(blocks.data());
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
            std::free(*block);
        }
        benchmark::ClobberMemory();
    }
}

void createNumbersAndGetDuplicate(benchmark::State& state)
{
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        const std::unique_ptr<std::int32_t[]> numbers = createNumbers(count);
        benchmark::DoNotOptimize(getDuplicate(numbers.get(), count));
    }
}

// A folder of its own for the highscore file, made when first asked for and
// removed, with all the store left in it, when the program ends.
struct BenchFolder {
    std::string path;

    BenchFolder()
    {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base != nullptr ? base : "/tmp") + "/dg_bench.XXXXXX";
        if (mkdtemp(path.data()) == nullptr) {
            std::abort();
        }
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    BenchFolder(BenchFolder&&) = delete;
    BenchFolder& operator=(BenchFolder&&) = delete;
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& benchFolder()
{
    static const BenchFolder folder;
    return folder.path;
}

// Ten entries, best first, as a game writes them.
void writeFullList(const std::string& path)
{
    std::vector<Highscore> entries;
    for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
        const std::uint32_t count = 200 - i;
        entries.push_back(
            {"player " + std::to_string(i), highscorePoints(1.5, count), 1.5, count, 1766361600});
    }
    std::ofstream(path, std::ios::binary) << formatHighscoreText(entries);
}

void highscoreCycleOfAFullList(benchmark::State& state)
{
    const std::string path = benchFolder() + "/highscores.txt";
    writeFullList(path);
    std::FILE* discard = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        const bool loaded = loadHighscores(path.c_str());
        showHighscores(discard);
        const bool saved = saveHighscores(path.c_str());
        clearHighscores();
        if (!loaded || !saved) {
            state.SkipWithError("the highscore cycle failed");
            break;
        }
    }
    std::fclose(discard);
}

// Loading a full list beside the floor of any load: one open, read and close of it.
void loadOfAFullList(benchmark::State& state)
{
    const std::string path = benchFolder() + "/full.txt";
    writeFullList(path);
    for (auto _ : state) {
        if (!loadHighscores(path.c_str())) {
            state.SkipWithError("the list was refused");
            break;
        }
        clearHighscores();
    }
}

void plainReadOfAFullList(benchmark::State& state)
{
    const std::string path = benchFolder() + "/full.txt";
    writeFullList(path);
    std::array<char, 4096> buffer{};
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = 0;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
            benchmark::DoNotOptimize(buffer);
        }
        ::close(fd);
    }
}

// 100 MB of junk, with line ends (random bytes) or without any: the reader
// must give up at the first bad line, not read on.
void readerOnHundredMegabytesOfJunk(benchmark::State& state)
{
    const bool withLineEnds = state.range(0) != 0;
    std::string junk(std::size_t{100} << 20, 'x');
    if (withLineEnds) {
        std::mt19937 engine(1); // NOLINT(cert-msc32-c,cert-msc51-cpp): the same junk every run
        for (char& c : junk) {
            c = static_cast<char>(engine());
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseHighscoreText(junk));
    }
}

// A full list of long ASCII names, best first, about 1 MB of text: what the
// reader costs per byte on the text a game writes.
void readerOnAFullListOfLongNames(benchmark::State& state)
{
    std::vector<Highscore> entries;
    for (std::uint32_t i = 0; i < kHighscoreListSize; ++i) {
        const auto count = static_cast<std::uint32_t>(100 + kHighscoreListSize - i);
        Highscore& entry = entries.emplace_back();
        entry.name.assign(100000, static_cast<char>('a' + i));
        entry.points = highscorePoints(1.5, count);
        entry.seconds = 1.5;
        entry.count = count;
        entry.playedAt = 1766361600;
    }
    const std::string text = formatHighscoreText(entries);
    if (parseHighscoreText(text).entries.size() != kHighscoreListSize) {
        state.SkipWithError("the reader refused the list");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(parseHighscoreText(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

BENCHMARK(stackPushPop)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(forwardListPushPop)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(allocateFreePair)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(stackPushMillionThenClear)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(forwardListPushMillionThenClear)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(allocateMillionThenFree)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(createNumbersAndGetDuplicate)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(highscoreCycleOfAFullList)->Unit(benchmark::kMicrosecond);
BENCHMARK(readerOnHundredMegabytesOfJunk)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(readerOnAFullListOfLongNames)->Unit(benchmark::kMicrosecond);
BENCHMARK(loadOfAFullList)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(plainReadOfAFullList)->Repetitions(9)->ReportAggregatesOnly(true);

// Keeps the median of every benchmark while printing as usual.
class MedianKeeper : public benchmark::ConsoleReporter {
  public:
    explicit MedianKeeper(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Interleaving the repetitions of all benchmarks spreads the machine's
    // drift over them alike, which is what makes their ratios trustworthy.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    // Colours only for a terminal, as Google Benchmark's own reporter does.
    MedianKeeper reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    struct Target {
        const char* stack;
        const char* against;
        double most; // the largest ratio that meets the target
    };
    const Target targets[] = {
        {"stackPushPop", "allocateFreePair", 1.10},
        {"stackPushPop", "forwardListPushPop", 1.00},
        {"stackPushMillionThenClear", "allocateMillionThenFree", 1.10},
        {"stackPushMillionThenClear", "forwardListPushMillionThenClear", 1.00},
    };
    int missed = 0;
    std::printf("\nratio of medians (target)\n");
    for (const Target& target : targets) {
        const auto stack = reporter.medians.find(target.stack);
        const auto against = reporter.medians.find(target.against);
        if (stack == reporter.medians.end() || against == reporter.medians.end()) {
            continue; // filtered out of this run
        }
        const double ratio = stack->second / against->second;
        const bool meets = ratio <= target.most;
        missed += meets ? 0 : 1;
        std::printf("%-26s / %-32s %5.3f (<= %.2f) %s\n", target.stack, target.against, ratio,
                    target.most, meets ? "meets" : "MISSES");
    }
    // Measured, not held to a target: what a load costs beyond reading the file.
    const auto load = reporter.medians.find("loadOfAFullList");
    const auto read = reporter.medians.find("plainReadOfAFullList");
    if (load != reporter.medians.end() && read != reporter.medians.end()) {
        std::printf("%-26s / %-32s %5.3f\n", "loadOfAFullList", "plainReadOfAFullList",
                    load->second / read->second);
    }
    return missed == 0 ? 0 : 1;
}
