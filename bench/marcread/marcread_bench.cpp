// Reads a file of MARC records and converts every record to record text,
// against yaz-marcdump on the same file: -o line (read and convert to text),
// -n (read only) and -o marcxml. Two files: the Debian MARC 21 sample
// repeated (Latin-1) and generated CNMARC records (GBK). Ours and the tool's
// readings run in interleaved rounds (at least 5); min, median and max of the
// wall and CPU time of each are printed with the ratios of the medians (the
// tool's time over ours: 1 or more means at least as fast), and the peak
// resident memory as the kernel reports it (VmHWM), which stays flat because
// records are streamed; each yaz-marcdump reading's own peak is measured on a
// run of its own under GNU time. Every round checks that our reader read every record
// and the same text; the tool's output is checked once, before the rounds.
//
// Usage: marcread_bench [records] [rounds=5] [sample.gz]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/benchutil.h"
#include "bench/marcread/samples.h"
#include "marc/marcfile.h"
#include "platform/fd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct GzClose {
    void operator()(gzFile f) const { gzclose(f); }
};

using platform::Fd;

std::string Gunzip(const char* path) {
    std::string out;
    std::unique_ptr<gzFile_s, GzClose> f(gzopen(path, "rb"));
    if (!f)
        return out;
    char buf[65536];
    int n;
    while ((n = gzread(f.get(), buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// The records of a file: every stretch that ends with a record terminator and
// begins with five digits.
std::vector<std::string> Records(const std::string& data) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\x1d', pos);
        if (end == std::string::npos)
            break;
        std::string rec = data.substr(pos, end + 1 - pos);
        if (rec.size() > 24 && std::isdigit(static_cast<unsigned char>(rec[0])))
            out.push_back(rec);
        pos = end + 1;
    }
    return out;
}

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string name;
    long value = 0;
    while (in >> name) {
        if (name == std::string(key) + ":") {
            in >> value;
            return value;
        }
        std::getline(in, name);
    }
    return -1;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct OurRun {
    double seconds = 0;
    long records = 0;
    unsigned long long units = 0;
    long rssEarlyKb = 0;  // after the first 1,000 records
    long rssLateKb = 0;   // at the end
};

OurRun ReadAll(const fs::path& file, long codePage) {
    Fd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ravelt::CMarcFile reader;
    if (codePage != 0)
        reader.SetAttribute(codePage, 0);
    std::vector<char16_t> text(ravelt::CMarcFile::kReadUnits);
    OurRun run;
    auto start = Clock::now();
    long r;
    while ((r = reader.ReadFromIso2709(text.data(), static_cast<long>(text.size()), input.get())) !=
           -1) {
        if (r > 0) {
            ++run.records;
            run.units += static_cast<unsigned long long>(r);
        }
        if (run.records == 1000 && r > 0)
            run.rssEarlyKb = StatusKb("VmRSS");
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.rssLateKb = StatusKb("VmRSS");
    return run;
}

struct Input {
    const char* name;
    fs::path file;
    long codePage;        // ours; 0 lets the reader find it
    const char* charset;  // yaz-marcdump's name
};

bool Compare(const Input& in, long wanted, int rounds, long& largestRssKb,
             const fs::path& scratch) {
    std::printf("\n%s: %ld records, %.1f MB\n", in.name, wanted, fs::file_size(in.file) / 1e6);
    const auto yaz = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "yaz-marcdump");
        args.push_back(in.file.string());
        return args;
    };
    const auto line = yaz({"-f", in.charset, "-t", "utf-8", "-o", "line"});
    const auto parse = yaz({"-n"});
    const auto xml = yaz({"-f", in.charset, "-t", "utf-8", "-o", "marcxml"});
    try {
        // The tool reads what we read: every record, once.
        const fs::path out = scratch / "marcdump.out";
        bench::RunProgram(xml, out);
        const size_t shown = bench::Occurrences(ReadText(out), "<record");
        bench::Check(shown == static_cast<size_t>(wanted),
                     "yaz-marcdump -o marcxml shows " + std::to_string(shown) + " records");
        fs::remove(out);
    } catch (const std::exception& e) {
        std::printf("yaz-marcdump could not be run: %s\n", e.what());
        return false;
    }

    OurRun last;
    unsigned long long units = 0;
    bench::Rounds r;
    r.Add("ravelt reader + record text", [&] {
        const double cpu0 = bench::ProcessCpuSeconds();
        last = ReadAll(in.file, in.codePage);
        bench::Sample s{last.seconds, bench::ProcessCpuSeconds() - cpu0};
        bench::Check(last.records == wanted, "our reader read " + std::to_string(last.records) +
                                                 " of " + std::to_string(wanted) + " records");
        bench::Check(units == 0 || units == last.units, "our reader's text changed between runs");
        units = last.units;
        return s;
    });
    for (const auto& tool :
         {std::pair{"yaz-marcdump -o line", &line}, std::pair{"yaz-marcdump -n", &parse},
          std::pair{"yaz-marcdump -o marcxml", &xml}}) {
        const auto* args = tool.second;
        r.Add(tool.first, [args] { return bench::RunProgram(*args, "/dev/null"); });
    }
    try {
        r.Go(rounds);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return false;
    }
    std::printf("ravelt reader + record text: %ld records (%.1f M units)\n", last.records,
                last.units / 1e6);
    r.Print();
    const double t = r.Wall("ravelt reader + record text").median;
    for (const char* label :
         {"yaz-marcdump -o line", "yaz-marcdump -n", "yaz-marcdump -o marcxml"}) {
        const double y = r.Wall(label).median;
        std::printf("%-24s ratio %.2fx %s\n", label, y / t,
                    y >= t ? "(ours at least as fast)" : "(ours slower)");
    }
    std::printf("memory: %ld kB after 1000 records, %ld kB at the end\n", last.rssEarlyKb,
                last.rssLateKb);
    // The tool's own peak, measured on a run of its own outside the rounds.
    for (const auto& tool :
         {std::pair{"yaz-marcdump -o line", &line}, std::pair{"yaz-marcdump -n", &parse},
          std::pair{"yaz-marcdump -o marcxml", &xml}}) {
        const long peak = bench::PeakKiBOf(*tool.second, scratch);
        if (peak < 0)
            std::printf("%-24s peak not measured (needs /usr/bin/time)\n", tool.first);
        else
            std::printf("%-24s peak %ld kB\n", tool.first, peak);
    }
    largestRssKb = std::max({largestRssKb, last.rssEarlyKb, last.rssLateKb});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    const char* sample = argc > 3 ? argv[3] : marcbench::kDebianSample;
    std::vector<std::string> records = Records(Gunzip(sample));
    if (records.empty()) {
        std::fprintf(stderr, "no records in %s\n", sample);
        return 1;
    }
    const bench::TempDir temp;  // removed with everything in it on every way out
    const fs::path dir = temp.path();
    const Input inputs[] = {
        {"MARC 21, Latin-1", dir / "marc21.mrc", 28591, "iso-8859-1"},
        {"CNMARC, GBK", dir / "cnmarc.mrc", 0, "gbk"},
    };
    {
        std::ofstream marc21(inputs[0].file, std::ios::binary);
        std::ofstream cnmarc(inputs[1].file, std::ios::binary);
        for (long i = 0; i < wanted; ++i) {
            marc21 << records[static_cast<size_t>(i) % records.size()];
            cnmarc << marcbench::CnmarcGbkRecord(i);
        }
    }
    bool ok = true;
    long largestRssKb = 0;
    for (const auto& in : inputs)
        ok = Compare(in, wanted, rounds, largestRssKb, dir) && ok;
    // The kernel updates its high-water mark lazily; the largest resident
    // size sampled is printed beside it.
    std::printf(
        "\npeak resident memory of this process: VmHWM %ld kB (largest VmRSS sampled %ld kB)\n",
        StatusKb("VmHWM"), largestRssKb);
    return ok ? 0 : 1;
}
