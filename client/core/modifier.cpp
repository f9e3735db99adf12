/*
 * Holds the part of a record store that does not depend on how records are kept: settings, filter
 * conditions, a cursor, the column list, and the conversion between a record's XML and its column
 * values. The template drives that conversion: LoadTemplate parses it, BuildColumnsFromTemplate
 * turns its leaves into columns_ with a path each in indexes_, XmlToValues reads a record by those
 * paths, and BuildRecord writes values back in the template's shape. Changes of template or
 * columns raise a generation count, which tells the cached writer to rebuild itself. workParse_ is
 * scratch shared by the conversions, so its content must not be relied on across calls.
 */
#include "client/core/modifier.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>

#include "client/core/bom.h"
#include "client/core/textlist.h"
#include "marc/recordtext.h"
#include "platform/codepage.h"

namespace core {
namespace fs = std::filesystem;
using textlist::IndexOfNoCase;
using textlist::SplitAt;
using textlist::SplitLines;

namespace {

// A template is a small configuration file; anything larger is not one.
constexpr std::uintmax_t kMaxTemplateBytes = 16u << 20;

// Trims U+0000..U+0020 from both ends, except the codes U+0012..U+0016 that
// carry & < > " ' (the coded blank U+0011 goes like a blank).
std::u16string_view TrimmedView(std::u16string_view v) {
    auto trimmed = [](char16_t c) { return c <= 0x20 && !(c >= 0x12 && c <= 0x16); };
    size_t b = 0;
    size_t e = v.size();
    while (b < e && trimmed(v[b]))
        ++b;
    while (e > b && trimmed(v[e - 1]))
        --e;
    return v.substr(b, e - b);
}

std::u16string LowerAZ(std::u16string_view s) {
    return platform::codepage::AsciiLower(s);
}

// Gives nullopt for anything but a regular file of at most 16 MiB (16,777,216 bytes) that reads
// without error. An empty file is no failure: it gives an empty string.
std::optional<std::string> ReadSmallFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxTemplateBytes)
        return std::nullopt;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rbe"),
                                                            &std::fclose);
    if (!f)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (std::ferror(f.get()) != 0)
        return std::nullopt;
    // The file may have shrunk since its size was taken; without the cut the text would end in NUL
    // characters. Bytes added since then are not read.
    bytes.resize(n);
    return bytes;
}

}  // namespace

TModifier::TModifier() = default;

TModifier::~TModifier() {
    ClearConditions();
}

// --- store settings ---

void TModifier::SetReserved1(std::u16string_view text) {
    reserved1_ = std::u16string(text);
}
void TModifier::SetReserved2(std::u16string_view text) {
    reserved2_ = std::u16string(text);
}

void TModifier::SetFileName(std::u16string_view name) {
    // With "mdb" as the default extension, "a1" becomes "a1.mdb" and "a1.MDB" stays as given.
    fileName_ = AddDefaultExtension(name, defaultExt_);
}

bool TModifier::SetFileNameAsIs(std::u16string_view name) {
    fileName_ = std::u16string(name);
    return true;
}

void TModifier::SetTemplateDatabase(std::u16string_view name) {
    templateDatabase_ = std::u16string(name);
}

void TModifier::SetTableName(std::u16string_view name) {
    tableName_ = std::u16string(name);
}

void TModifier::SetLogin(std::u16string_view user, std::u16string_view password) {
    userName_ = std::u16string(user);
    password_ = std::u16string(password);
}

void TModifier::ChangePassword(std::u16string_view, std::u16string_view) {}

std::u16string TModifier::GetInfoText(int) const {
    return u"0";
}

fs::path TModifier::FilePath() const {
    return fs::path(platform::codepage::ToUtf8(fileName_));
}

// --- filters ---

void TModifier::SetFilter(std::u16string_view filter) {
    // New conditions are added behind those already held; a caller that wants a fresh filter calls
    // ClearConditions first.
    for (const auto& cond : SplitAt(filter, kRecordSeparator)) {
        auto f = SplitAt(cond, kFieldSeparator);
        // A condition has exactly six fields, in the order GetFilterText writes them. One with
        // more or fewer is dropped without an error, and the others still count.
        if (f.size() != 6)
            continue;
        // Only the connector is lower-cased, so later comparisons need one spelling; the value and
        // the other fields keep their case.
        conditions_.push_back({LowerAZ(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3]),
                               std::move(f[4]), std::move(f[5])});
    }
}

// This form lists the raw conditions. TDataAccess overrides it with a WHERE clause, so what the
// text means depends on the store behind the pointer.
std::u16string TModifier::GetFilterText() {
    std::u16string out;
    for (const auto& c : conditions_) {
        for (const auto* f :
             {&c.Connector, &c.FieldName, &c.Operator, &c.Value, &c.DataType, &c.MatchMode}) {
            out += *f;
            out += kFieldSeparator;
        }
        out += kRecordSeparator;
    }
    return out;
}

TCondition TModifier::GetCondition(int index) const {
    if (index < 0 || index >= ConditionCount())
        return {};
    return conditions_[static_cast<size_t>(index)];
}

void TModifier::ClearConditions() {
    conditions_.clear();
}

// --- cursor and records ---

void TModifier::Open() {
    // The cursor stands before the first record. GetCurrentRecord gives an empty text until First
    // or Next moves it, and eof_ keeps its old value until then.
    active_ = true;
    recNo_ = -1;
}

void TModifier::PrepareAppend() {
    active_ = true;
    recNo_ = -1;
}

// Unlike Close, this keeps the records and the cursor.
void TModifier::Deactivate() {
    active_ = false;
}

void TModifier::Close() {
    active_ = false;
    records_.clear();
    recNo_ = -1;
}

// Moves to record 0 even when there is none; eof_ then tells a loop not to read it. values_ is not
// filled here or in Next, so GetValue needs SelectRecord first.
void TModifier::First() {
    recNo_ = 0;
    eof_ = recCount_ <= 0;
}

void TModifier::Next() {
    // Stops at INT_MAX because going past it is signed overflow. From -1, as Open leaves it, the
    // first Next lands on record 0.
    if (recNo_ < INT_MAX)
        ++recNo_;
    eof_ = recNo_ < 0 || recNo_ >= recCount_;
}

void TModifier::SelectRecord(int index) {
    // Assumes failure: a bad index leaves eof_ set, and recNo_ and values_ stay as they were.
    eof_ = true;
    // recCount_ and the size of records_ are separate and can differ, since ClearRecords empties
    // the list and keeps the count. Both limits are therefore tested.
    if (!records_.empty() && index >= 0 && index < recCount_ &&
        static_cast<size_t>(index) < records_.size()) {
        recNo_ = index;
        values_ = SplitLines(records_[static_cast<size_t>(index)]);
        eof_ = false;
    }
}

std::u16string TModifier::GetRecord(int index) {
    if (!records_.empty() && index >= 0 && index < recCount_ &&
        static_cast<size_t>(index) < records_.size()) {
        return records_[static_cast<size_t>(index)];
    }
    return {};
}

std::u16string TModifier::GetCurrentRecord() {
    return GetRecord(recNo_);
}

// Reads the record SelectRecord split last, whatever recNo_ says now. An unknown column and a
// record with fewer values than columns both give an empty text.
std::u16string TModifier::GetValue(std::u16string_view column) const {
    const int d = IndexOfColumn(column);
    if (d < 0 || static_cast<size_t>(d) >= values_.size())
        return {};
    return values_[static_cast<size_t>(d)];
}

// GetRecordXml selects each record on its way, so this call moves the cursor and replaces values_.
std::u16string TModifier::GetAllRecordsXml() {
    std::u16string out;
    for (int i = 0; i < recCount_; ++i)
        out += GetRecordXml(i);
    return out;
}

std::u16string TModifier::GetRecordsText() const {
    std::u16string out;
    for (const auto& r : records_)
        out += r + recordsSeparator_;
    return out;
}

void TModifier::LoadRecords(std::u16string_view text) {
    // The qualified name bypasses overrides. TDataAccess's version also makes the order file and
    // its columns, which must not happen when text is merely loaded. The call also refills
    // indexes_, which the loop below relies on.
    TModifier::BuildColumnsFromTemplate();
    records_.clear();
    recordsSeparator_ = std::u16string(1, kRecordSeparator);
    for (const auto& line : SplitLines(text)) {
        workParse_.SetText(line);
        std::u16string entry;
        // Every index adds a separator, even when its node is absent, so a value's position in the
        // entry matches its column.
        for (const auto& idx : indexes_) {
            entry += workParse_.GetNodeByPath(idx.Path).Text;
            entry += kFieldSeparator;
        }
        records_.push_back(std::move(entry));
    }
}

// Makes every record a copy of the selected one, with each value closed by a line break as
// SelectRecord expects to split it.
int TModifier::FillRecordsFromCurrent() {
    std::u16string entry;
    for (const auto& v : values_)
        entry += v + u"\r\n";
    // A negative count has to become 0 first, since the cast to size_t would turn it into a huge
    // one.
    records_.assign(static_cast<size_t>(recCount_ > 0 ? recCount_ : 0), entry);
    return recCount_;
}

void TModifier::ClearRecords() {
    records_.clear();
    recNo_ = -1;
}

// The base keeps no storage, so appending, changing and deleting all report failure here; a store
// that can write overrides them.
bool TModifier::AppendRecord(std::u16string_view) {
    return false;
}

bool TModifier::SetFieldValue(int, std::u16string_view, std::u16string_view) {
    return false;
}

bool TModifier::DeleteRecord(int) {
    return false;
}

// --- tables ---

void TModifier::SelectTable(int index) {
    // A bad index keeps the table chosen before.
    if (index >= 0 && static_cast<size_t>(index) < tableNames_.size()) {
        tableName_ = tableNames_[static_cast<size_t>(index)];
    }
}

void TModifier::LoadTableNames() {
    tableNames_.clear();
}

void TModifier::AddTableName(std::u16string_view name) {
    tableNames_.emplace_back(name);
}

bool TModifier::GetTableNames(std::vector<std::u16string>& list) const {
    list = tableNames_;
    return true;
}

std::u16string TModifier::GetTableNamesText() const {
    std::u16string out;
    for (const auto& n : tableNames_)
        out += n + u"\r\n";
    return out;
}

void TModifier::DropTable() {
    // The base only forgets the name, matched without regard to case; removing stored data is up
    // to the override.
    const int i = IndexOfNoCase(tableNames_, tableName_);
    if (i >= 0)
        tableNames_.erase(tableNames_.begin() + i);
}

// --- template and columns ---

void TModifier::LoadTemplate(const fs::path& file) {
    // A file that cannot be read leaves the earlier template and its generation in place, so the
    // writer made from it stays valid.
    const auto bytes = ReadSmallFile(file);
    if (!bytes)
        return;
    namespace cp = platform::codepage;
    // A byte order mark selects UTF-16LE; without one the bytes are taken as GBK.
    templateParse_.SetText(cp::HasUtf16LeBom(*bytes) ? cp::DecodeUtf16Le(*bytes)
                                                     : cp::FromGbk(*bytes));
    ++templateGeneration_;
}

void TModifier::LoadColumns() {
    // The indexes stay, so paths taken from the template survive while the column list is filled
    // anew.
    columns_.clear();
    ++columnsGeneration_;
    recNo_ = -1;
}

void TModifier::BuildColumnsFromTemplate() {
    // Columns and indexes are rebuilt together, so that columns_[i] and indexes_[i] name the same
    // column at the end.
    columns_.clear();
    ++columnsGeneration_;
    indexes_.clear();
    for (int i = 0; i < templateParse_.NodeCount(); ++i) {
        const TRecordField node = templateParse_.GetNode(i);
        // Only leaves with text name columns; a container's text is passed over.
        if (node.HasChildren || node.Text.empty())
            continue;
        for (const auto& name : SplitAt(node.Text, kFieldSeparator)) {
            // A leaf naming A and B gives two columns with one path. If a later leaf names "a"
            // again, it adds nothing, and the column keeps the first leaf's path.
            if (IndexOfNoCase(columns_, name) >= 0)
                continue;
            AddIndex(name, node.Path);
            columns_.push_back(name);
            ++columnsGeneration_;
        }
    }
}

void TModifier::AddColumn(std::u16string_view name) {
    // columns_ holds names in coded form. IndexOfColumn codes the name it looks for in the same
    // way, and the getters decode on the way out, so callers work with plain names.
    columns_.push_back(EscapeValue(name));
    ++columnsGeneration_;
    // columnTypes_ gets one line per added column; the empty line keeps later types in step with
    // their columns.
    columnTypes_ += u"\r\n";
}

void TModifier::AddTypedColumn(std::u16string_view name, std::u16string_view typeName) {
    columns_.push_back(EscapeValue(name));
    ++columnsGeneration_;
    columnTypes_ += std::u16string(typeName) + u"\r\n";
}

void TModifier::DeleteColumn(int index) {
    if (index >= 0 && index < ColumnCount())
        columns_.erase(columns_.begin() + index);
    ++columnsGeneration_;
}

std::u16string TModifier::GetColumnName(int index) const {
    if (index < 0 || index >= ColumnCount())
        return {};
    return UnescapeValue(columns_[static_cast<size_t>(index)]);
}

int TModifier::IndexOfColumn(std::u16string_view name) const {
    // Gives -1 when no column has the name, and ignores case.
    return IndexOfNoCase(columns_, EscapeValue(name));
}

bool TModifier::GetColumns(std::vector<std::u16string>& list) const {
    list.clear();
    for (const auto& c : columns_)
        list.push_back(UnescapeValue(c));
    return true;
}

std::u16string TModifier::GetColumnsText() const {
    std::u16string out;
    for (const auto& c : columns_)
        out += UnescapeValue(c) + u"\r\n";
    return out;
}

void TModifier::SetColumnsText(std::u16string_view text) {
    columns_ = SplitLines(text);
    ++columnsGeneration_;
}

void TModifier::AddIndex(std::u16string_view column, std::u16string_view path) {
    // No generation changes here, because the writer is made from the template and the columns and
    // never looks at indexes_.
    indexes_.push_back({std::u16string(column), std::u16string(path)});
}

TIndex TModifier::GetIndex(int index) const {
    if (index < 0 || index >= IndexCount())
        return {};
    return indexes_[static_cast<size_t>(index)];
}

void TModifier::ClearIndexes() {
    indexes_.clear();
}

// --- record conversion ---

// The writer holds the template as pieces of text to put between values: a
// template of the plain form (the root, then leaves and containers whose
// children are leaves) is written from them directly; any other template is
// written through a copy of the element tree, which writes the plain form the
// same way.
struct TModifier::RecordWriter {
    struct Leaf {
        std::u16string open;    // start tag with its attributes
        std::u16string close;   // end tag
        std::vector<int> cols;  // the columns filling it, in order
    };
    struct Item {
        Leaf self;
        bool container = false;
        std::vector<Leaf> children;
    };

    // Writer compares both generations with the current ones; any code that changes the template
    // or the columns must raise its count, or records are written from an outdated layout.
    uint64_t generation = 0;  // of the template it was made from
    uint64_t columnsGeneration = 0;
    std::vector<bool> reads;   // per column: some node names it
    bool hasTemplate = false;  // more than a root
    bool plain = false;
    bool labelSlot = false;  // the default label goes first, under "header"
    bool anyContainer = false;
    std::u16string rootOpen;
    std::u16string rootClose;
    std::vector<Item> items;

    // The element is written once with no text and cut between its tags: "<a></a>" has "></" at 2,
    // which gives "<a>" and "</a>". Tag, name and indicator are kept; the template's text is left
    // out because it holds column names.
    static Leaf LeafOf(const TRecordField& node) {
        TRecordField bare;
        bare.Tag = node.Tag;
        bare.Name = node.Name;
        bare.Indicator = node.Indicator;
        Leaf leaf;
        leaf.open = TParse::NodeToXml(bare);
        const size_t split = leaf.open.find(u"></");
        leaf.close = leaf.open.substr(split + 1);
        leaf.open.resize(split + 1);
        return leaf;
    }

    // Appends a leaf's values, trimmed; false (and nothing appended) when
    // they make the empty text, so the leaf is pruned.
    static bool Write(std::u16string& out, const Leaf& leaf, std::span<const std::u16string> vals) {
        const size_t mark = out.size();
        out += leaf.open;
        const size_t text = out.size();
        for (const int d : leaf.cols) {
            if (static_cast<size_t>(d) < vals.size())
                out += TrimmedView(vals[static_cast<size_t>(d)]);
        }
        // Nothing followed the start tag, so the tag is taken back as well.
        if (out.size() == text) {
            out.resize(mark);
            return false;
        }
        out += leaf.close;
        return true;
    }
};

const TModifier::RecordWriter& TModifier::Writer() {
    // The reference returned lasts only until a changed template or column list makes the next
    // call build a new writer.
    if (writer_ && writer_->generation == templateGeneration_ &&
        writer_->columnsGeneration == columnsGeneration_ &&
        writer_->reads.size() == columns_.size()) {
        return *writer_;
    }
    auto w = std::make_unique<RecordWriter>();
    w->generation = templateGeneration_;
    w->columnsGeneration = columnsGeneration_;
    w->reads.assign(columns_.size(), false);
    const std::vector<TRecordField>& nodes = templateParse_.Nodes();
    std::vector<std::vector<int>> cols(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Column lookups are done once here instead of for each record. They cover all nodes
        // before the form is judged, so reads is complete for templates of either form.
        for (const auto& name : SplitAt(nodes[i].Text, kFieldSeparator)) {
            const int d = IndexOfColumn(name);
            if (d >= 0) {
                cols[i].push_back(d);
                w->reads[static_cast<size_t>(d)] = true;
            }
        }
    }
    w->hasTemplate = nodes.size() > 1;
    if (w->hasTemplate) {
        // A template that begins with its own header gets no default label.
        w->labelSlot = nodes[1].Tag != u"header";
        w->rootOpen = u"<" + nodes[0].Tag + u">";
        w->rootClose = u"</" + nodes[0].Tag + u">";
        std::vector<int32_t> ids;
        bool plain = nodes[0].Id == 0 && nodes[0].HasChildren;
        int32_t container = -1;
        for (size_t i = 1; i < nodes.size() && plain; ++i) {
            const TRecordField& n = nodes[i];
            ids.push_back(n.Id);
            if (n.ParentId == 0) {
                RecordWriter::Item item;
                item.self = RecordWriter::LeafOf(n);
                item.self.cols = cols[i];
                item.container = n.HasChildren;
                // Children are accepted only straight after their container. With node 1 a
                // container, 2 under 1, 3 a leaf under the root and 4 under 1, node 3 resets this
                // to -1, so node 4 makes the template not plain.
                container = n.HasChildren ? n.Id : -1;
                w->anyContainer = w->anyContainer || n.HasChildren;
                w->items.push_back(std::move(item));
            } else if (container > 0 && n.ParentId == container && !n.HasChildren) {
                RecordWriter::Leaf leaf = RecordWriter::LeafOf(n);
                leaf.cols = cols[i];
                w->items.back().children.push_back(std::move(leaf));
            } else {
                plain = false;
            }
        }
        // Parents are found by id, so ids must be positive and distinct. A repeated id would make
        // a child's parent ambiguous, and 0 belongs to the root; either case goes to the tree
        // instead.
        std::sort(ids.begin(), ids.end());
        w->plain = plain && (ids.empty() || ids.front() > 0) &&
                   std::adjacent_find(ids.begin(), ids.end()) == ids.end();
    }
    writer_ = std::move(w);
    return *writer_;
}

// A false entry means that no template node names the column, so BuildRecord gives the same result
// whatever its value is.
const std::vector<bool>& TModifier::ColumnsRead() {
    return Writer().reads;
}

std::u16string TModifier::BuildRecord(std::span<const std::u16string> vals,
                                      std::u16string_view label) {
    const RecordWriter& w = Writer();
    if (!w.hasTemplate)
        return {};
    if (!w.plain)
        return BuildRecordInTree(vals, label);
    std::u16string out;
    // Only an estimate, to spare regrowing: the header tags (8 and 9 characters) and the line
    // break (2) need 19 of the 24. A column named by several nodes may need more, and the string
    // then grows.
    size_t size = w.rootOpen.size() + w.rootClose.size() + label.size() + 24;
    for (const auto& v : vals)
        size += v.size();
    for (const auto& item : w.items) {
        size += item.self.open.size() + item.self.close.size();
        for (const auto& leaf : item.children)
            size += leaf.open.size() + leaf.close.size();
    }
    out.reserve(size);
    out += w.rootOpen;
    // The root itself is pruned when nothing under it is left and no
    // container stood under it.
    bool anyLeaf = false;
    if (w.labelSlot && !label.empty()) {
        out += u"<header>";
        out += label;
        out += u"</header>";
        anyLeaf = true;
    }
    for (const auto& item : w.items) {
        if (!item.container) {
            // Write has to come first in the expression. With anyLeaf in front, the first leaf
            // written would short-circuit the call and drop every later one; the same holds for
            // anyChild below.
            anyLeaf = RecordWriter::Write(out, item.self, vals) || anyLeaf;
            continue;
        }
        const size_t mark = out.size();
        out += item.self.open;
        bool anyChild = false;
        for (const auto& leaf : item.children)
            anyChild = RecordWriter::Write(out, leaf, vals) || anyChild;
        if (anyChild) {
            out += item.self.close;
        } else {
            // No child had a value, so the container's start tag is taken back.
            out.resize(mark);
        }
    }
    // For a root "r" with nothing to write, a template without containers gives just the line
    // break, while one with a container gives "<r></r>" and the line break.
    if (!anyLeaf && !w.anyContainer)
        return u"\r\n";
    out += w.rootClose;
    out += u"\r\n";
    return out;
}

std::u16string TModifier::BuildRecordInTree(std::span<const std::u16string> vals,
                                            std::u16string_view label) {
    // Works on a copy, because the loop below overwrites the column names in the nodes and the
    // template needs them for the next record.
    workParse_.Assign(templateParse_);
    if (workParse_.NodeCount() <= 1)
        return {};
    if (workParse_.GetNode(1).Tag != u"header") {
        TRecordField header;
        header.Id = workParse_.NewId();
        header.ParentId = 0;
        header.Tag = u"header";
        // The lock makes the loop below skip this node. Without it the label would be read as
        // column names and replaced by their values.
        header.Locked = true;
        header.Text = std::u16string(label);
        workParse_.InsertNode(1, header);
    }
    for (int i = 0; i < workParse_.NodeCount(); ++i) {
        const TRecordField node = workParse_.GetNode(i);
        if (node.Locked)
            continue;
        std::u16string acc;
        for (const auto& name : SplitAt(node.Text, kFieldSeparator)) {
            const int d = IndexOfColumn(name);
            if (d >= 0 && static_cast<size_t>(d) < vals.size()) {
                acc += TrimmedView(vals[static_cast<size_t>(d)]);
            }
        }
        // A node whose names match no column gets an empty text too, so column names never reach
        // the record; Prune then removes what is left empty.
        workParse_.SetNodeText(i, acc);
    }
    workParse_.Prune();
    return workParse_.GetXml() + u"\r\n";
}

std::u16string TModifier::ValuesToXml(std::u16string_view values) {
    // Values are matched to columns by position, one per line. Missing lines at the end count as
    // empty, and lines beyond the last column are ignored.
    return BuildRecord(SplitLines(values), kDefaultLabel);
}

std::u16string TModifier::GetRecordXml(int index) {
    // The record asked for becomes the current one, so a caller stepping through records with Next
    // must not assume that the cursor is unchanged.
    SelectRecord(index);
    return BuildRecord(values_, kPlainDefaultLabel);
}

std::u16string TModifier::XmlToValues(std::u16string_view record) {
    return ValuesAtPaths(workParse_, indexes_, record);
}

// The parser and indexes are passed in, so the result depends on no member of the store and each
// caller can bring its own parser.
std::u16string TModifier::ValuesAtPaths(TParse& work, const std::vector<TIndex>& indexes,
                                        std::u16string_view record) {
    work.SetText(record);
    const auto& nodes = work.Nodes();
    // Paths sorted once per record, then each column's path found by binary
    // search; among equal paths the first node in document order wins.
    std::vector<std::pair<std::u16string_view, size_t>> byPath;
    byPath.reserve(nodes.size());
    // The pairs hold views into the nodes' paths, so work must not be changed before the loop
    // below ends.
    for (size_t i = 0; i < nodes.size(); ++i)
        byPath.emplace_back(nodes[i].Path, i);
    std::sort(byPath.begin(), byPath.end());
    std::u16string out;
    for (const auto& idx : indexes) {
        // Index 0 is the smallest second part, so the search lands on the first node with the
        // path: with nodes 3 and 7 sharing it, on 3.
        const auto it = std::lower_bound(byPath.begin(), byPath.end(),
                                         std::pair<std::u16string_view, size_t>(idx.Path, 0));
        if (it != byPath.end() && it->first == idx.Path) {
            // A value holding the separator itself (a stray subfield delimiter
            // in a control field, say) would shift every later column.
            std::u16string value = UnescapeValue(nodes[it->second].Text);
            std::replace(value.begin(), value.end(), kFieldSeparator, u' ');
            out += value;
        }
        // Written for a missing path as well. Of three columns with the second absent, the result
        // is the first value, two separators, the third value and a separator.
        out += kFieldSeparator;
    }
    return out;
}

// --- error state ---

void TModifier::SetError(std::u16string_view text) {
    hasError_ = true;
    errorText_ = std::u16string(text);
}

void TModifier::ClearError() {
    hasError_ = false;
    errorText_.clear();
}

// --- text routines ---

std::u16string TModifier::EscapeValue(std::u16string_view value) {
    return recordtext::EncodeValue(value);
}

std::u16string TModifier::UnescapeValue(std::u16string_view value) {
    return recordtext::DecodeSpecial(value);
}

std::u16string TModifier::ReplaceAll(std::u16string_view text, std::u16string_view pattern,
                                     std::u16string_view replacement) {
    // The namespace is needed: without it the name would find this member again and recurse
    // without end. CopyOneFile below needs it for the same reason.
    return core::ReplaceAll(text, pattern, replacement);
}

int TModifier::PosFrom(std::u16string_view sub, std::u16string_view text, int from) {
    return PosEx(sub, text, from);
}

std::u16string TModifier::AddDefaultExtension(std::u16string_view name, std::u16string_view ext) {
    if (ext.empty())
        return std::u16string(name);
    const std::u16string suffix = u"." + LowerAZ(ext);
    if (name.size() >= 4 && LowerAZ(name.substr(name.size() - 4)) == suffix) {
        return std::u16string(name);
    }
    return std::u16string(name) + suffix;
}

std::error_code TModifier::CopyOneFile(const fs::path& source, const fs::path& destination) {
    return core::CopyOneFile(source, destination);
}

double TModifier::ParseNumber(std::u16string_view text) {
    return ExtractFloat(text, 0);
}

}  // namespace core
