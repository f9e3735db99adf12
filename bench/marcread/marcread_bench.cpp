// Reading a file of MARC records and writing it out as text, ours against
// yaz-marcdump -o line, both as whole processes doing the same work on the
// same file: read every record, convert it to UTF-8 and write one line per
// field to a file. Ours is marcread_lines (built beside this program), which
// reads with the toolkit's reader. Two files: the Debian MARC 21 sample
// repeated (Latin-1) and generated CNMARC records (GBK).
//
// The two run in interleaved rounds (at least 5); min, median and max of each
// one's wall and CPU time and of its own peak resident memory (ru_maxrss of
// that child) are printed, with the ratios of the medians, ours over
// yaz-marcdump: below 1 means ours is faster or smaller. Every round checks
// both outputs against each other: the same number of records, the same
// labels, and in each record the same fields in the same order, each taken
// as tag and data (indicators and subfields) from either line format. Ours
// lists a record's fields in the order of their data, yaz-marcdump in the
// directory's: the order compared is the data's, taken from the file's own
// record. The run ends with status 1, naming the first difference, when a
// round does not check.
//
// Usage: build/bench/marcread_bench [records=100000] [rounds=5] [sample.gz]
//   e.g. build/bench/marcread_bench 20000 5
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/benchutil.h"
#include "bench/common/marclines.h"
#include "bench/marcread/samples.h"

namespace {

namespace fs = std::filesystem;

struct GzClose {
    void operator()(gzFile f) const { gzclose(f); }
};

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

struct Input {
    const char* name;
    fs::path file;
    long codePage;        // ours; 0 lets the reader find it
    const char* charset;  // yaz-marcdump's name
    // For each record of the file whose data stand out of its directory's
    // order: the order of its directory entries by their data.
    std::map<long, std::vector<size_t>> dataOrder;
};

// Checks our output against yaz-marcdump's, record by record and field by
// field, in order; throws at the first difference.
void CheckOutputs(const Input& in, const fs::path& ours, const fs::path& yaz, long wanted) {
    namespace ml = bench::marclines;
    std::ifstream a(ours, std::ios::binary), b(yaz, std::ios::binary);
    const auto byData = [&in](long n) {
        const auto it = in.dataOrder.find(n);
        return it == in.dataOrder.end() ? std::vector<size_t>{} : it->second;
    };
    ml::CheckSame({"ours", a, ml::FromOurLine}, {"yaz-marcdump", b, ml::FromYazLine, byData},
                  wanted);
}

constexpr const char* kPeer = "yaz-marcdump -o line";
constexpr const char* kOurs = "ours (marcread_lines)";

bool Compare(const bench::Launcher& launcher, const Input& in, long wanted, int rounds,
             const fs::path& scratch) {
    std::printf("\n%s: %ld records, %.1f MB\n", in.name, wanted, fs::file_size(in.file) / 1e6);
    const std::vector<std::string> peer = {"yaz-marcdump", "-f", in.charset, "-t",
                                           "utf-8",        "-o", "line",     in.file.string()};
    const std::vector<std::string> ours = {MARCREAD_LINES, in.file.string(),
                                           std::to_string(in.codePage)};
    const fs::path peerOut = scratch / "yaz.out", peerErr = scratch / "yaz.err";
    const fs::path oursOut = scratch / "ours.out", oursErr = scratch / "ours.err";
    bench::Rounds r;
    r.Add(kPeer, [&] { return launcher.Run(peer, peerOut, peerErr); });
    r.Add(kOurs, [&] {
        const bench::Sample s = launcher.Run(ours, oursOut, oursErr);
        CheckOutputs(in, oursOut, peerOut, wanted);  // this round's two outputs
        return s;
    });
    try {
        r.Go(rounds);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return false;
    }
    std::printf(
        "%ld records and every field the same in both outputs, every round; output "
        "%.1f MB (ours), %.1f MB (yaz-marcdump)\n",
        wanted, fs::file_size(oursOut) / 1e6, fs::file_size(peerOut) / 1e6);
    r.Print();
    const auto ratio = [&](const bench::Spread& o, const bench::Spread& p) {
        return p.median > 0 ? o.median / p.median : 0.0;
    };
    std::printf("ours / yaz-marcdump (medians): wall %.2fx, cpu %.2fx, peak memory %.2fx\n",
                ratio(r.Wall(kOurs), r.Wall(kPeer)), ratio(r.Cpu(kOurs), r.Cpu(kPeer)),
                ratio(r.Peak(kOurs), r.Peak(kPeer)));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Launcher launcher;
    const long wanted = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    const char* sample = argc > 3 ? argv[3] : marcbench::kDebianSample;
    if (wanted <= 0) {
        std::fprintf(stderr, "usage: marcread_bench [records] [rounds] [sample.gz]\n");
        return 2;
    }
    const std::vector<std::string> records = Records(Gunzip(sample));
    if (records.empty()) {
        std::fprintf(stderr, "no records in %s\n", sample);
        return 1;
    }
    const bench::TempDir temp;  // removed with everything in it on every way out
    const fs::path dir = temp.path();
    Input inputs[] = {
        {"MARC 21, Latin-1", dir / "marc21.mrc", 28591, "iso-8859-1", {}},
        {"CNMARC, GBK", dir / "cnmarc.mrc", 0, "gbk", {}},
    };
    {
        std::ofstream marc21(inputs[0].file, std::ios::binary);
        std::ofstream cnmarc(inputs[1].file, std::ios::binary);
        const auto write = [](std::ofstream& out, Input& in, long i, const std::string& record) {
            out << record;
            std::vector<size_t> order = bench::marclines::DataOrder(record);
            if (!std::is_sorted(order.begin(), order.end()))
                in.dataOrder[i] = std::move(order);
        };
        for (long i = 0; i < wanted; ++i) {
            write(marc21, inputs[0], i, records[static_cast<size_t>(i) % records.size()]);
            write(cnmarc, inputs[1], i, marcbench::CnmarcGbkRecord(i));
        }
    }
    std::printf(
        "each side a whole process writing its lines to a file; a child that does "
        "nothing shows a peak of %ld kB\n",
        launcher.Floor());
    bool ok = true;
    for (const auto& in : inputs)
        ok = Compare(launcher, in, wanted, rounds, dir) && ok;
    return ok ? 0 : 1;
}
