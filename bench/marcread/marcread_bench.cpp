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
// labels, and in each record the same fields, each taken as tag and data
// (indicators and subfields) from either line format. The run ends with
// status 1 when a round does not check.
//
// Usage: build/bench/marcread_bench [records=100000] [rounds=5] [sample.gz]
//   e.g. build/bench/marcread_bench 20000 5
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/benchutil.h"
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

// A field as both outputs are compared: its tag and its data, indicators and
// subfields as they stand in the record, with 0x1F before each subfield code.
using Field = std::pair<std::string, std::string>;

struct Record {
    std::string label;
    std::vector<Field> fields;
};

constexpr char kDelimiter = '\x1F';

// A field line of yaz-marcdump -o line: "245 10 $a text $c text", or the
// tag and the data as they stand ("001 text"). Which of the two a line is
// goes by its form, not by its tag: yaz-marcdump writes a field of a 00x tag
// that holds subfields as subfields. Control characters are taken as blanks,
// as our reader takes them.
Field FromYazLine(std::string line) {
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    Field f{line.substr(0, 3), line.size() > 4 ? line.substr(4) : ""};
    const std::string rest = f.second;
    const auto subfieldAt = [&](size_t q) {
        return q + 3 < rest.size() && rest.compare(q, 2, " $") == 0 && rest[q + 3] == ' ';
    };
    if (!subfieldAt(2))
        return f;
    // Two indicators, then " $" code " " text for each subfield.
    f.second = rest.substr(0, 2);
    size_t p = 2;
    while (p < rest.size()) {
        size_t next = rest.find(" $", p + 4);
        while (next != std::string::npos && !subfieldAt(next))
            next = rest.find(" $", next + 1);
        const size_t end = next == std::string::npos ? rest.size() : next;
        f.second += kDelimiter;
        f.second += rest[p + 2];
        f.second += rest.substr(p + 4, end - p - 4);
        p = end;
    }
    return f;
}

// yaz-marcdump writes a 0 for each of the label's lengths that holds no
// digit (indicator and subfield code length, the entry map), and a line in
// parentheses before the record to say so; ours keeps the label as it is.
std::string RepairedLabel(std::string label) {
    for (size_t i : {10, 11, 20, 21, 22}) {
        if (i < label.size() && !std::isdigit(static_cast<unsigned char>(label[i])))
            label[i] = '0';
    }
    return label;
}

bool IsYazNote(const std::string& line) {
    return !line.empty() && line.front() == '(' && line.back() == ')';
}

// A field line of marcread_lines: "245 10‡atext‡ctext".
Field FromOurLine(const std::string& line) {
    Field f{line.substr(0, 3), line.size() > 4 ? line.substr(4) : ""};
    static const std::string kShown = "‡";
    for (size_t p = f.second.find(kShown); p != std::string::npos; p = f.second.find(kShown, p + 1))
        f.second.replace(p, kShown.size(), 1, kDelimiter);
    return f;
}

// The next record of a line output: the label line, field lines, an empty
// line. False at the end.
bool NextRecord(std::istream& in, Field (*parse)(std::string), Record& r) {
    r.fields.clear();
    do {
        if (!std::getline(in, r.label))
            return false;
    } while (IsYazNote(r.label));
    r.label = RepairedLabel(r.label);
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        if (!IsYazNote(line))
            r.fields.push_back(parse(line));
    }
    // The readers may list the fields of a record whose data stand out of
    // directory order differently: fields are compared in tag order.
    std::stable_sort(r.fields.begin(), r.fields.end(),
                     [](const Field& a, const Field& b) { return a.first < b.first; });
    return true;
}

std::string Shown(const Field& f) {
    std::string data = f.second;
    std::replace(data.begin(), data.end(), kDelimiter, '$');
    return f.first + " [" + data + "]";
}

// Checks our output against yaz-marcdump's, record by record and field by
// field; throws at the first difference.
void CheckOutputs(const fs::path& ours, const fs::path& yaz, long wanted) {
    std::ifstream a(ours, std::ios::binary), b(yaz, std::ios::binary);
    Record x, y;
    long n = 0;
    const auto at = [&] { return "record " + std::to_string(n + 1) + ": "; };
    while (true) {
        const bool moreOurs = NextRecord(
            a, [](std::string l) { return FromOurLine(l); }, x);
        const bool moreYaz = NextRecord(b, FromYazLine, y);
        if (!moreOurs || !moreYaz) {
            bench::Check(moreOurs == moreYaz && n == wanted,
                         "records written: ours " + std::to_string(n + (moreOurs ? 1 : 0)) +
                             (moreOurs ? " or more" : "") + ", yaz-marcdump " +
                             std::to_string(n + (moreYaz ? 1 : 0)) + (moreYaz ? " or more" : "") +
                             ", wanted " + std::to_string(wanted));
            return;
        }
        bench::Check(x.label == y.label,
                     at() + "label ours [" + x.label + "], yaz-marcdump [" + y.label + "]");
        for (size_t i = 0; i < std::max(x.fields.size(), y.fields.size()); ++i) {
            const std::string mine = i < x.fields.size() ? Shown(x.fields[i]) : "(none)";
            const std::string theirs = i < y.fields.size() ? Shown(y.fields[i]) : "(none)";
            bench::Check(mine == theirs, at() + "field " + std::to_string(i + 1) + " ours " + mine +
                                             ", yaz-marcdump " + theirs);
        }
        ++n;
    }
}

struct Input {
    const char* name;
    fs::path file;
    long codePage;        // ours; 0 lets the reader find it
    const char* charset;  // yaz-marcdump's name
};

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
        CheckOutputs(oursOut, peerOut, wanted);  // this round's two outputs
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
    std::printf(
        "each side a whole process writing its lines to a file; a child that does "
        "nothing shows a peak of %ld kB\n",
        launcher.Floor());
    bool ok = true;
    for (const auto& in : inputs)
        ok = Compare(launcher, in, wanted, rounds, dir) && ok;
    return ok ? 0 : 1;
}
