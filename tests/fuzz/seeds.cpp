// Writes the seed corpora of the fuzz targets from the project's own
// fixtures: the MARC files the tests keep, the order files the import tests
// generate (in every character set the import reads, whole and damaged), and
// the settings files shipped in Bin. Each kind of input goes to a folder of
// its own, with a list of its files for libFuzzer's -seed_inputs=@<list>:
//   iso2709/    ISO 2709 files as they come
//   selected/   the same, after the byte that picks the toolkit's code page
//   recordtext/ each record as record text, UTF-16LE
//   fieldedit/  a field path, then a record's text, UTF-16LE
//   settings/   XML settings files, UTF-16LE
//
// ostrel_fuzz_seeds <out> [--marc <file>]... [--xml <file>]...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "marc/marcfile.h"
#include "modules/order/tests/isounits.h"
#include "modules/order/tests/supplierfile.h"
#include "platform/codepage.h"

namespace {

namespace fs = std::filesystem;
namespace cp = platform::codepage;
using namespace qorp::testing;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Corpus {
public:
    explicit Corpus(fs::path out) : out_(std::move(out)) {}

    void Add(const std::string& kind, const std::string& name, const std::string& bytes) {
        const fs::path dir = out_ / kind;
        fs::create_directories(dir);
        const fs::path file = dir / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        std::string& list = lists_[kind];
        list += (list.empty() ? "" : ",") + fs::absolute(file).string();
    }
    // The lists, written last: a list names only files that are there.
    void WriteLists() const {
        for (const auto& [kind, list] : lists_)
            std::ofstream(out_ / (kind + ".list"), std::ios::trunc) << list;
    }

private:
    fs::path out_;
    std::map<std::string, std::string> lists_;
};

std::string Utf16(std::u16string_view text) {
    return cp::EncodeUtf16Le(text, false);
}

// An ISO 2709 file in every form a fuzz target takes it.
void AddMarc(Corpus& corpus, const std::string& name, const std::string& bytes) {
    corpus.Add("iso2709", name, bytes);
    // The record fuzzer's first byte picks the code page: UTF-16, MARC-8,
    // the system's, UTF-8, Latin-1; with 0x80 set, the reader is told so.
    const bool utf16 = cp::HasUtf16LeBom(bytes) || (bytes.size() > 1 && bytes[1] == '\0');
    const char pick = utf16 ? 0 : cp::IsValidUtf8(bytes) ? 3 : 2;
    corpus.Add("selected", name, std::string(1, pick) + bytes);
    corpus.Add("selected", name + "-told", std::string(1, static_cast<char>(pick | 0x80)) + bytes);
    // Its first records as the toolkit reads them.
    ravelt::CMarcFile reader;
    std::vector<char16_t> out(400000);
    long long position = 0;
    for (int k = 0; k < 3; ++k) {
        const long n =
            reader.ReadFromIso2709(out.data(), static_cast<long>(out.size()), bytes, 0, position);
        if (n <= 0)
            break;
        const std::u16string text(out.data(), static_cast<size_t>(n));
        const std::string record = name + "-" + std::to_string(k);
        corpus.Add("recordtext", record, Utf16(text));
        corpus.Add("fieldedit", record, Utf16(u"960$v" + text));
    }
}

// The order files the import tests make, whole and damaged.
void AddOrderFiles(Corpus& corpus) {
    const std::string gbk = SupplierOrderFile(3);
    const std::u16string text = cp::FromGbk(gbk);
    AddMarc(corpus, "order-gbk", gbk);
    AddMarc(corpus, "order-utf16-bom", cp::EncodeUtf16Le(text, true));
    AddMarc(corpus, "order-utf16", cp::EncodeUtf16Le(text, false));
    // Converted without recounting: GBK lengths in a UTF-8 file.
    AddMarc(corpus, "order-utf8-from-gbk", cp::ToUtf8(text));
    // UTF-8 lengths in a GBK file, and a note shaped like a label.
    const UnitFields fields =
        BookFields("K001Q", "25.00", " 转录 01234nam0 2200037   450 001001300000");
    AddMarc(corpus, "units-gbk-from-utf8",
            FileBytes(UnitRecord(fields, Charset::kGbk, "nam0 22", Charset::kUtf8) +
                          UnitRecord(BookFields("K002Q", "30.00"), Charset::kGbk),
                      Charset::kGbk));
    AddMarc(corpus, "units-utf8", FileBytes(UnitRecord(fields, Charset::kUtf8), Charset::kUtf8));
    // Damaged as files come damaged: a record cut short, a terminator lost,
    // stray bytes between records, a lost directory entry.
    const size_t first = gbk.find('\x1D') + 1;
    AddMarc(corpus, "damaged-cut", gbk.substr(0, first / 2) + gbk.substr(first));
    AddMarc(corpus, "damaged-unterminated", gbk.substr(0, first - 1) + gbk.substr(first));
    AddMarc(corpus, "damaged-stray",
            gbk.substr(0, first) + "GARBAGE!xx" + gbk.substr(first) + "\r\n\x1A");
    AddMarc(corpus, "damaged-entry-lost",
            FileBytes(LoseEntry(UnitRecord(fields, Charset::kGbk), 1, true), Charset::kGbk));
}

// An XML file as UTF-16LE text, whatever it was written in.
std::string XmlAsUtf16(const std::string& bytes) {
    if (cp::HasUtf16LeBom(bytes))
        return bytes;
    const bool gbk = bytes.find("encoding=\"GBK\"") != std::string::npos ||
                     bytes.find("encoding=\"gbk\"") != std::string::npos;
    return Utf16(gbk ? cp::FromGbk(bytes) : cp::FromUtf8(bytes));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out> [--marc <file>]... [--xml <file>]...\n", argv[0]);
        return 2;
    }
    Corpus corpus(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const fs::path file = argv[i + 1];
        const std::string bytes = ReadAll(file);
        if (bytes.empty()) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
            return 1;
        }
        if (option == "--marc") {
            AddMarc(corpus, file.filename().string(), bytes);
        } else if (option == "--xml") {
            corpus.Add("settings", file.filename().string(), XmlAsUtf16(bytes));
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], option.c_str());
            return 2;
        }
    }
    AddOrderFiles(corpus);
    corpus.WriteLists();
    return 0;
}
