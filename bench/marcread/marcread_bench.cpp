// Reads a file of MARC records and converts every record to record text,
// against yaz-marcdump on the same file: -o line (read and convert to text),
// -n (read only) and -o marcxml. Two files: the Debian MARC 21 sample
// repeated (Latin-1) and generated CNMARC records (GBK). Each reading runs
// several times, ours and the tool's in turn, and the medians are compared.
// Prints the ratios (the tool's time over ours: 1 or more means at least as
// fast) and the peak resident memory as the kernel reports it (VmHWM), which
// stays flat because records are streamed.
//
// Usage: marcread_bench [records] [rounds] [sample.gz]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

struct ToolRun {
    double seconds = -1;
    long peakKb = -1;
};

// yaz-marcdump with the given options on the file, its output thrown away.
ToolRun RunYaz(std::vector<std::string> args, const fs::path& file) {
    args.insert(args.begin(), "yaz-marcdump");
    args.push_back(file.string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ToolRun run;
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "yaz-marcdump", &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            run.peakKb = usage.ru_maxrss;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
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

bool Compare(const Input& in, long wanted, int rounds, long& largestRssKb) {
    std::printf("\n%s: %ld records, %.1f MB\n", in.name, wanted, fs::file_size(in.file) / 1e6);
    const std::vector<std::string> line = {"-f", in.charset, "-t", "utf-8", "-o", "line"};
    const std::vector<std::string> parse = {"-n"};
    const std::vector<std::string> xml = {"-f", in.charset, "-t", "utf-8", "-o", "marcxml"};
    std::vector<double> ours, yazLine, yazParse, yazXml;
    OurRun last;
    long toolPeak = 0;
    for (int i = 0; i < rounds; ++i) {
        last = ReadAll(in.file, in.codePage);
        ours.push_back(last.seconds);
        for (auto [args, times] :
             {std::pair{&line, &yazLine}, std::pair{&parse, &yazParse}, std::pair{&xml, &yazXml}}) {
            ToolRun run = RunYaz(*args, in.file);
            if (run.seconds >= 0)
                times->push_back(run.seconds);
            toolPeak = std::max(toolPeak, run.peakKb);
        }
    }
    const double t = Median(ours);
    std::printf(
        "ravelt reader + record text: %ld records (%.1f M units) in %.3f s: %.0f records/s\n",
        last.records, last.units / 1e6, t, last.records / t);
    for (auto [label, times] :
         {std::pair{"yaz-marcdump -o line", &yazLine}, std::pair{"yaz-marcdump -n", &yazParse},
          std::pair{"yaz-marcdump -o marcxml", &yazXml}}) {
        if (times->empty()) {
            std::printf("%-24s could not be run\n", label);
            continue;
        }
        const double y = Median(*times);
        std::printf("%-24s %.3f s: ratio %.2fx %s\n", label, y, y / t,
                    y >= t ? "(ours at least as fast)" : "(ours slower)");
    }
    std::printf("memory: %ld kB after 1000 records, %ld kB at the end; yaz-marcdump peak %ld kB\n",
                last.rssEarlyKb, last.rssLateKb, toolPeak);
    largestRssKb = std::max({largestRssKb, last.rssEarlyKb, last.rssLateKb});
    return last.records == wanted;
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* sample = argc > 3 ? argv[3] : marcbench::kDebianSample;
    std::vector<std::string> records = Records(Gunzip(sample));
    if (records.empty()) {
        std::fprintf(stderr, "no records in %s\n", sample);
        return 1;
    }
    char tmpl[] = "/tmp/marcread-bench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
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
        ok = Compare(in, wanted, rounds, largestRssKb) && ok;
    // The kernel updates its high-water mark lazily; the largest resident
    // size sampled is printed beside it.
    std::printf(
        "\npeak resident memory of this process: VmHWM %ld kB (largest VmRSS sampled %ld kB)\n",
        StatusKb("VmHWM"), largestRssKb);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
