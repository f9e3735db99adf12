// Reads a file of 100,000 MARC records (the Debian MARC 21 sample repeated)
// and converts every record to record text, then has yaz-marcdump convert the
// same file to MARCXML; prints records per second for both and the reader's
// memory at the start and the end of the file (records are streamed, so it
// stays flat).
//
// Usage: marcread_bench [records] [sample.gz]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

long MaxRssKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

long CurrentRssKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double RunYaz(const fs::path& file) {
    std::string path = file.string();
    std::vector<char*> argv = {const_cast<char*>("yaz-marcdump"),
                               const_cast<char*>("-f"),
                               const_cast<char*>("iso-8859-1"),
                               const_cast<char*>("-t"),
                               const_cast<char*>("utf-8"),
                               const_cast<char*>("-o"),
                               const_cast<char*>("marcxml"),
                               path.data(),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "yaz-marcdump", &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const long wanted = argc > 1 ? std::atol(argv[1]) : 100000;
    const char* sample =
        argc > 2 ? argv[2] : "/usr/share/doc/idzebra-2.0/examples/marc21/sample-marc.gz";
    std::vector<std::string> records = Records(Gunzip(sample));
    if (records.empty()) {
        std::fprintf(stderr, "no records in %s\n", sample);
        return 1;
    }
    char tmpl[] = "/tmp/marcread-bench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::path file = dir / "records.mrc";
    {
        std::ofstream out(file, std::ios::binary);
        for (long i = 0; i < wanted; ++i)
            out << records[static_cast<size_t>(i) % records.size()];
    }
    std::printf("file: %ld records, %.1f MB\n", wanted, fs::file_size(file) / 1e6);

    Fd input(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = input.get();
    ravelt::CMarcFile reader;
    reader.SetAttribute(28591, 0);
    std::vector<char16_t> text(ravelt::CMarcFile::kReadUnits);
    long count = 0, skipped = 0, rssEarly = 0;
    unsigned long long units = 0;
    auto start = Clock::now();
    long r;
    while ((r = reader.ReadFromIso2709(text.data(), static_cast<long>(text.size()), fd)) != -1) {
        if (r > 0) {
            ++count;
            units += static_cast<unsigned long long>(r);
        } else {
            ++skipped;
        }
        if (count == 1000)
            rssEarly = CurrentRssKb();
    }
    double ours = std::chrono::duration<double>(Clock::now() - start).count();
    long rssLate = CurrentRssKb();

    double yaz = RunYaz(file);
    std::printf(
        "ravelt reader: %ld records (%ld skipped), %.1f M units of record text in %.3f s: %.0f "
        "records/s\n",
        count, skipped, units / 1e6, ours, count / ours);
    if (yaz > 0) {
        std::printf("yaz-marcdump -o marcxml: %.3f s: %.0f records/s\n", yaz, wanted / yaz);
        std::printf("ratio: %.2fx %s\n", yaz / ours,
                    yaz >= ours ? "(at least as fast)" : "(slower)");
    } else {
        std::printf("yaz-marcdump could not be run\n");
    }
    std::printf("memory: %ld kB after 1000 records, %ld kB at the end (peak %ld kB)\n", rssEarly,
                rssLate, MaxRssKb());
    fs::remove_all(dir);
    return count == wanted ? 0 : 1;
}
