// Imports a generated file of N CNMARC records (UTF-8) into a new order
// database, as TypeTrans does, and reports records per second and the peak
// resident memory after the run. Run with N = 10,000 first and 100,000 after:
// a flat memory use shows as nearly the same peak for both.
//
//   build/bench/bench_typetrans
//   build/bench/bench_typetrans --benchmark_filter=/100000
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modules/order/orderimport.h"

namespace {

namespace fs = std::filesystem;

// One ISO 2709 record from (tag, content) pairs; data fields carry their
// indicators and subfields in `content` already.
std::string Record(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string directory;
    std::string data;
    for (const auto& [tag, content] : fields) {
        char entry[13];
        std::snprintf(entry, sizeof entry, "%s%04zu%05zu", tag.c_str(), content.size() + 1,
                      data.size());
        directory += entry;
        data += content + "\x1E";
    }
    directory += "\x1E";
    const size_t base = 24 + directory.size();
    const size_t length = base + data.size() + 1;
    char leader[25];
    std::snprintf(leader, sizeof leader, "%05zunam0 22%05zu   450 ", length, base);
    return std::string(leader) + directory + data + "\x1D";
}

fs::path MakeFiles(const fs::path& dir, int records) {
    fs::create_directories(dir / "Bin");
    fs::create_directories(dir / "Main" / "已下载" / "Bench");
    std::ofstream(dir / "Bin" / "cnmarc.xml", std::ios::binary)
        << "<marc><header>sLabel</header><field name=\"001\">sId</field>"
           "<field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">sISBN</sf>"
           "<sf name=\"d\">sPrice</sf></field>"
           "<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">sTitle</sf>"
           "<sf name=\"f\">sAuthor</sf></field>"
           "<field name=\"210\" indicator=\"\x11\x11\"><sf name=\"c\">sPublisher</sf>"
           "<sf name=\"d\">sYear</sf></field>"
           "<field name=\"960\" indicator=\"\x11\x11\"><sf name=\"v\">iStatus</sf>"
           "<sf name=\"c\">iBookCount</sf></field></marc>";
    const fs::path file = dir / ("Bench_" + std::to_string(records) + ".iso");
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < records; ++i) {
        const std::string n = std::to_string(i);
        out << Record({
            {"001", "bench" + n},
            {"010",
             "  \x1F"
             "a978-7-" +
                 n +
                 "\x1F"
                 "dCNY" +
                 std::to_string(10 + i % 90) + ".00"},
            {"200",
             "1 \x1F"
             "a图书馆采访工作 第" +
                 n +
                 "卷\x1F"
                 "f张三 & 李四"},
            {"210",
             "  \x1F"
             "c出版社\x1F"
             "d2024"},
            {"606",
             "0 \x1F"
             "a采访\x1F"
             "x研究"},
        });
    }
    return file;
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_TypeTrans(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    std::string pattern = (fs::temp_directory_path() / "bench-typetrans-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const fs::path dir = pattern;
    const fs::path source = MakeFiles(dir, records);
    int run = 0;
    for (auto _ : state) {
        const fs::path db = dir / "Main" / "已下载" / "Bench" / (std::to_string(run++) + ".mdb");
        const qorp::ImportResult r = qorp::ImportOrder(source, db, dir);
        if (!r.error.empty() || r.imported != records) {
            state.SkipWithError("import failed");
            break;
        }
        state.PauseTiming();
        fs::remove(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["records_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * records, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakRssKiB()) / 1024.0;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

BENCHMARK(BM_TypeTrans)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
