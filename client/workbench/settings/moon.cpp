/*
 * Parses XML text into a flat vector of nodes, looks nodes up by path, changes them and prints the
 * document back. Loading turns file bytes into UTF-16 and hands them to SetXml, which walks the
 * text with a stack of open containers and then lets RebuildPaths derive the lower-cased lookup
 * keys. Those keys run parallel to nodes_, so whatever changes the node list or a path must
 * rebuild them. Path lookups go through NormalizePath and IndexOfPath. The selected node is a
 * copy, so the setters write to the list and to that copy. Saving prints the whole document anew.
 */
#include "client/workbench/settings/moon.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "platform/codepage.h"
#include "platform/fsutil.h"
#include "platform/xmlescape.h"

namespace drovi::moon {
namespace cp = platform::codepage;
namespace {

constexpr auto npos = std::u16string_view::npos;
// Counted in char16_t units, so the limit stands for 32 MiB of path text in the nodes; paths_ then
// holds a second, lower-cased copy.
constexpr size_t kMaxPathChars = 16 * 1024 * 1024;

bool IsXmlBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// The first `needle` in text[from, end), or npos.
size_t Find(std::u16string_view text, std::u16string_view needle, size_t from, size_t end) {
    // The first test keeps the unsigned subtraction from wrapping. Cutting the view at `end` but
    // not at the front keeps the result an absolute position and makes a match lie wholly before
    // `end`.
    if (from >= end || end - from < needle.size())
        return npos;
    const size_t at = text.substr(0, end).find(needle, from);
    return at;
}

size_t Find(std::u16string_view text, char16_t c, size_t from, size_t end) {
    if (from >= end)
        return npos;
    const size_t at = text.substr(0, end).find(c, from);
    return at;
}

bool StartsAt(std::u16string_view text, size_t at, size_t end, std::u16string_view what) {
    // `at <= end` has to come first, since `end - at` is unsigned and would wrap to a huge length.
    return at <= end && end - at >= what.size() && text.substr(at, what.size()) == what;
}

// The start of the next markup that is not an element: a comment, a
// processing instruction or a declaration. Returns the position after it, or
// npos when the markup at `lt` is something else.
size_t SkipNonElement(std::u16string_view text, size_t lt, size_t end) {
    auto after = [&](std::u16string_view close, size_t from) {
        const size_t e = Find(text, close, from, end);
        return e == npos ? end : e + close.size();
    };
    // The comment test must precede the plain "<!" test: otherwise "<!-- a > b -->" would end at
    // its first ">" and " b -->" would be read as content. An unterminated construct swallows
    // everything up to `end`.
    if (StartsAt(text, lt, end, u"<!--"))
        return after(u"-->", lt + 4);
    if (StartsAt(text, lt, end, u"<?"))
        return after(u"?>", lt + 2);
    if (StartsAt(text, lt, end, u"<!"))
        return after(u">", lt + 2);
    return npos;
}

struct StartTag {
    std::u16string tag;
    std::u16string attributes;
    bool selfClosing = false;
};

// Takes the text between "<" and ">". For `col alias="x"/` it drops the slash, sets selfClosing,
// and gives the tag "col" and the attributes `alias="x"`. Only the one blank after the tag is
// removed; openTag in GetXml puts one back.
StartTag SplitStartTag(std::u16string_view inner) {
    StartTag st;
    if (!inner.empty() && inner.back() == u'/') {
        st.selfClosing = true;
        inner.remove_suffix(1);
    }
    size_t blank = 0;
    while (blank < inner.size() && !IsXmlBlank(inner[blank]))
        ++blank;
    st.tag = std::u16string(inner.substr(0, blank));
    if (blank < inner.size())
        st.attributes = std::u16string(inner.substr(blank + 1));
    return st;
}

void AppendCodePoint(std::u16string& out, uint32_t c) {
    // Code points above the 16-bit range become a surrogate pair. For 0x1F600 the remainder is
    // 0xF600, its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

// "&#...;" at text[0]: the code point and the length of the reference.
bool NumericReference(std::u16string_view text, uint32_t& value, size_t& length) {
    size_t i = 2;
    const bool hex = text.size() > 2 && (text[2] == u'x' || text[2] == u'X');
    if (hex)
        ++i;
    const size_t digitsStart = i;
    uint32_t v = 0;
    // Eight digits are the most that 32 bits surely hold (FFFFFFFF in hex), so `v` cannot
    // overflow. With a ninth digit the loop stops before the ";" and the reference is refused.
    while (i < text.size() && i - digitsStart < 8) {
        const char16_t c = text[i];
        uint32_t d;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        } else {
            break;
        }
        v = v * (hex ? 16 : 10) + d;
        ++i;
    }
    if (i == digitsStart || i >= text.size() || text[i] != u';')
        return false;
    // Zero, values beyond Unicode and lone surrogates are refused; DecodeEntities then keeps the
    // "&" and the characters after it literally.
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return false;
    value = v;
    length = i + 1;
    return true;
}

}  // namespace

std::u16string TMoon::EncodeEntities(std::u16string_view text) {
    return platform::xml::Escaped(text, platform::xml::kMarkup);
}

std::u16string TMoon::DecodeEntities(std::u16string_view text) {
    static constexpr std::pair<std::u16string_view, char16_t> kNamed[] = {
        {u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    // Output is never scanned again, so each reference is decoded once: "&amp;lt;" becomes "&lt;"
    // and not "<". This is what makes it undo EncodeEntities exactly.
    while (i < text.size()) {
        if (text[i] != u'&') {
            out.push_back(text[i++]);
            continue;
        }
        const std::u16string_view rest = text.substr(i);
        bool done = false;
        for (const auto& [entity, ch] : kNamed) {
            if (rest.starts_with(entity)) {
                out.push_back(ch);
                i += entity.size();
                done = true;
                break;
            }
        }
        if (done)
            continue;
        uint32_t value = 0;
        size_t length = 0;
        if (rest.starts_with(u"&#") && NumericReference(rest, value, length)) {
            AppendCodePoint(out, value);
            i += length;
            continue;
        }
        out.push_back(u'&');
        ++i;
    }
    return out;
}

namespace {

// Every end tag of the text by name, positions ascending: an element's end is
// found by a binary search instead of a scan, so nested documents read in
// n log n time.
class EndTagIndex {
public:
    explicit EndTagIndex(std::u16string_view text) {
        for (size_t p = text.find(u"</"); p != npos; p = text.find(u"</", p + 1)) {
            const size_t gt = text.find(u'>', p + 2);
            if (gt == npos)
                break;
            // The key is the exact text between "</" and ">", case and blanks included, so "</col
            // >" does not close "col". Scanning forward keeps each list sorted, which the binary
            // search in Find needs.
            positions_[std::u16string(text.substr(p + 2, gt - p - 2))].push_back(p);
        }
    }
    // The first "</tag>" lying wholly inside [from, end), or npos.
    size_t Find(const std::u16string& tag, size_t from, size_t end) const {
        const auto it = positions_.find(tag);
        if (it == positions_.end())
            return npos;
        const auto& v = it->second;
        const auto at = std::lower_bound(v.begin(), v.end(), from);
        // The 3 counts "</" and ">". If the first candidate does not fit before `end`, no later
        // one can, because positions only grow.
        if (at == v.end() || *at + tag.size() + 3 > end)
            return npos;
        return *at;
    }

private:
    std::unordered_map<std::u16string, std::vector<size_t>> positions_;
};

}  // namespace

void TMoon::SetXml(std::u16string_view text) {
    nodes_.clear();
    paths_.clear();
    int32_t nextId = 1;
    std::map<std::pair<int32_t, std::u16string>, int> siblings;
    const size_t end = text.size();

    // The declaration, and (so that a commented file still reads) comments and
    // other non-element markup before the root.
    size_t pos = 0;
    size_t lt = Find(text, u'<', 0, end);
    if (lt != npos && StartsAt(text, lt + 1, end, u"?xml")) {
        const size_t gt = Find(text, u'>', lt, end);
        pos = gt == npos ? end : gt + 1;
    }
    for (;;) {
        lt = Find(text, u'<', pos, end);
        if (lt == npos)
            break;
        const size_t next = SkipNonElement(text, lt, end);
        if (next == npos)
            break;
        pos = next;
    }
    const size_t firstGt = Find(text, u'>', pos, end);
    // Without a complete start tag the document stays empty. A ">" before the first element's "<"
    // counts as unreadable too.
    if (lt == npos || firstGt == npos || firstGt < lt) {
        RebuildPaths();
        return;
    }

    StartTag rootTag = SplitStartTag(text.substr(lt + 1, firstGt - lt - 1));
    TRecordField root;
    root.Id = 0;
    root.ParentId = -1;
    root.Tag = rootTag.tag;
    root.Attributes = rootTag.attributes;
    // The root's path carries no sibling number, and NormalizePath relies on that by leaving the
    // first part of a path bare.
    root.Path = u"//" + root.Tag;

    // `pos` is where reading goes on and `end` is the start of the container's end tag. The parent
    // is kept as an index because nodes_ reallocates while it grows, which would break a pointer.
    struct Frame {
        size_t pos;
        size_t end;
        int32_t parentId;
        size_t parentIndex;
    };
    std::vector<Frame> stack;
    const EndTagIndex endTags(text);
    size_t pathChars = 0;
    if (!rootTag.selfClosing) {
        const size_t cs = firstGt + 1;
        const size_t ce = endTags.Find(root.Tag, cs, end);
        if (ce != npos) {
            const std::u16string_view content = text.substr(cs, ce - cs);
            // Text is kept only when the content holds no "<" at all; otherwise the element is
            // read as a container and loose text between its children is dropped.
            if (content.find(u'<') != npos) {
                root.HasChildren = true;
                stack.push_back({cs, ce, 0, 0});
            } else {
                root.Text = DecodeEntities(content);
            }
        }
    }
    nodes_.push_back(std::move(root));

    // Children are read with an explicit stack of open containers, so deep
    // documents cannot exhaust the call stack.
    while (!stack.empty()) {
        Frame& f = stack.back();
        const size_t open = Find(text, u'<', f.pos, f.end);
        if (open == npos) {
            stack.pop_back();
            continue;
        }
        if (StartsAt(text, open + 1, f.end, u"/")) {
            // Stepping over just the "<" is enough, because the next search looks for another "<"
            // and passes the rest of the tag.
            f.pos = open + 1;  // a stray end tag is skipped
            continue;
        }
        if (const size_t next = SkipNonElement(text, open, f.end); next != npos) {
            f.pos = next;
            continue;
        }
        const size_t gt = Find(text, u'>', open + 1, f.end);
        // With no ">" left in this container nothing further in it can be an element, so the
        // container is finished.
        if (gt == npos) {
            stack.pop_back();
            continue;
        }
        StartTag st = SplitStartTag(text.substr(open + 1, gt - open - 1));
        if (st.tag.empty()) {  // "<>" or "< x>" is no element
            f.pos = gt + 1;
            continue;
        }
        // Every path repeats its ancestors' tags, so a very deep document
        // would cost memory quadratic in its size: reading stops once the
        // paths reach a fixed budget.
        pathChars += nodes_[f.parentIndex].Path.size() + st.tag.size() + 8;
        // The nodes read so far stay usable and the rest of the document is dropped. The 8 in the
        // sum allows for "/", "{", "}" and a sibling number of up to five digits.
        if (pathChars > kMaxPathChars)
            break;
        TRecordField node;
        node.Id = nextId++;
        node.ParentId = f.parentId;
        node.Tag = std::move(st.tag);
        node.Attributes = std::move(st.attributes);
        // Siblings are numbered per parent and tag, from 1: children a, b, a of one parent end in
        // "a{1}", "b{1}" and "a{2}".
        const int k = ++siblings[{f.parentId, node.Tag}];
        node.Path = nodes_[f.parentIndex].Path + u"/" + node.Tag + u"{" +
                    cp::Widen(std::to_string(k)) + u"}";
        // Set only once a real child is found, so a nested element holding nothing but comments
        // stays a childless node with empty text.
        nodes_[f.parentIndex].HasChildren = true;

        if (st.selfClosing) {
            f.pos = gt + 1;
            nodes_.push_back(std::move(node));
            continue;
        }
        const size_t cs = gt + 1;
        const size_t ce = endTags.Find(node.Tag, cs, f.end);
        if (ce == npos) {
            f.pos = cs;  // no end tag: an empty leaf, reading goes on after its start tag
            nodes_.push_back(std::move(node));
            continue;
        }
        // Moves the parent past the child's end tag before the child is pushed, so that reading
        // resumes behind it once the child's frame is popped.
        f.pos = ce + node.Tag.size() + 3;
        const std::u16string_view content = text.substr(cs, ce - cs);
        const int32_t id = node.Id;
        if (content.find(u'<') != npos) {
            nodes_.push_back(std::move(node));
            stack.push_back({cs, ce, id, nodes_.size() - 1});  // `f` is not used after this
        } else {
            node.Text = DecodeEntities(content);
            nodes_.push_back(std::move(node));
        }
    }
    RebuildPaths();
    // The root was pushed before the loop, so front() exists here.
    selected_ = nodes_.front();
}

void TMoon::RebuildPaths() {
    paths_.clear();
    paths_.reserve(nodes_.size());
    for (const auto& n : nodes_)
        paths_.push_back(cp::AsciiLower(n.Path));
}

std::u16string TMoon::GetXml() const {
    if (nodes_.empty())
        return {};
    std::u16string out = u"<?xml version=\"1.0\" encoding=\"Unicode\" ?>";
    auto indent = [&](size_t depth) {
        out += u"\r\n";
        out.append(2 * depth, u' ');
    };
    auto openTag = [&](const TRecordField& n) {
        out += u"<";
        out += n.Tag;
        if (!n.Attributes.empty()) {
            out += u" ";
            out += n.Attributes;
        }
        out += u">";
    };
    // Pointers into nodes_ are fine here, as this const method never changes the vector.
    std::vector<const TRecordField*> open;  // containers whose end tag is still due
    auto closeTop = [&] {
        // An end tag gets the indent its start tag had: the start tag was printed before the push,
        // at a depth one smaller than the present stack size.
        indent(open.size() - 1);
        out += u"</" + open.back()->Tag + u">";
        open.pop_back();
    };
    for (const auto& n : nodes_) {
        // Document order makes a stack sufficient. After Config (0), ZServer (1, parent 0) and
        // Host (2, parent 1), a node with parent 0 closes ZServer and leaves Config open.
        while (!open.empty() && open.back()->Id != n.ParentId)
            closeTop();
        indent(open.size());
        openTag(n);
        if (n.HasChildren) {
            open.push_back(&n);
        } else {
            // Text is held decoded and must be encoded here, while Attributes are held raw and are
            // printed as they are. The end tag follows directly, so no line break or indent slips
            // into the value. Self-closing elements come out as a start and end tag pair.
            out += EncodeEntities(n.Text);
            out += u"</" + n.Tag + u">";
        }
    }
    while (!open.empty())
        closeTop();
    return out;
}

TRecordField TMoon::GetNodeByIndex(int index) const {
    if (index < 0 || index >= Count())
        return {};
    return nodes_[static_cast<size_t>(index)];
}

TRecordField TMoon::GetNodeById(int32_t id) const {
    for (const auto& n : nodes_) {
        if (n.Id == id)
            return n;
    }
    return {};
}

// Each part after the first gets "{1}" unless it already ends in "}": "Config/ZServer/Item{2}"
// becomes "//Config/ZServer{1}/Item{2}". An empty path becomes "//", which GetChildPaths takes as
// the level above the root.
std::u16string TMoon::NormalizePath(std::u16string_view path) {
    if (path.starts_with(u"//"))
        path.remove_prefix(2);
    std::u16string out = u"//";
    size_t start = 0;
    bool first = true;
    for (;;) {
        const size_t slash = path.find(u'/', start);
        const std::u16string_view part = path.substr(start, slash == npos ? npos : slash - start);
        if (!first)
            out += u"/";
        out += part;
        if (!first && !part.empty() && part.back() != u'}')
            out += u"{1}";
        first = false;
        if (slash == npos)
            break;
        start = slash + 1;
    }
    return out;
}

int TMoon::IndexOfPath(std::u16string_view path) const {
    const std::u16string key = cp::AsciiLower(NormalizePath(path));
    // A linear scan; when two paths differ only in letter case, the first in document order wins.
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == key)
            return static_cast<int>(i);
    }
    return -1;
}

TRecordField TMoon::GetNode(std::u16string_view path) const {
    // A miss gives index -1, which GetNodeByIndex turns into a default node with Id -1 and an
    // empty Path.
    return GetNodeByIndex(IndexOfPath(path));
}

bool TMoon::GetChildPaths(std::u16string_view path, std::vector<std::u16string>& out) const {
    out.clear();
    int32_t parent;
    if (NormalizePath(path) == u"//") {
        // The root is the node whose ParentId is -1, so the common loop below lists it.
        parent = -1;
    } else {
        const int i = IndexOfPath(path);
        if (i < 0)
            return false;
        parent = nodes_[static_cast<size_t>(i)].Id;
    }
    for (const auto& n : nodes_) {
        if (n.ParentId == parent)
            out.push_back(n.Path);
    }
    // A leaf gives true with an empty list; asking for the root of an empty document gives false.
    return parent != -1 || !nodes_.empty();
}

std::u16string TMoon::GetText(std::u16string_view path) const {
    const int i = IndexOfPath(path);
    return i < 0 ? std::u16string() : nodes_[static_cast<size_t>(i)].Text;
}

void TMoon::SetText(std::u16string_view path, std::u16string_view text) {
    SetTextByIndex(IndexOfPath(path), text);
}

void TMoon::SetTextByIndex(int index, std::u16string_view text) {
    if (index < 0 || index >= Count())
        return;
    TRecordField& n = nodes_[static_cast<size_t>(index)];
    if (n.Locked)
        return;
    // Stored as plain text; GetXml does the encoding, so callers must not pass entities.
    n.Text = std::u16string(text);
    // Keeps the selected copy in step. Ids restart at 0 for each document, so the path is compared
    // as well.
    if (selected_.Id == n.Id && selected_.Path == n.Path)
        selected_.Text = n.Text;
}

void TMoon::SetLocked(std::u16string_view path, bool locked) {
    const int i = IndexOfPath(path);
    if (i < 0)
        return;
    // The lock lives in memory only: GetXml does not print it, and nodes from a new SetXml start
    // unlocked.
    nodes_[static_cast<size_t>(i)].Locked = locked;
    if (selected_.Id == nodes_[static_cast<size_t>(i)].Id)
        selected_.Locked = locked;
}

namespace {

// Where `name="` starts as a whole attribute name in `attributes`, or npos.
size_t FindAttribute(std::u16string_view attributes, std::u16string_view name) {
    if (name.empty())
        return npos;
    const std::u16string needle = std::u16string(name) + u"=\"";
    size_t from = 0;
    for (;;) {
        const size_t at = attributes.find(needle, from);
        if (at == npos)
            return npos;
        // The match must begin the text or follow a blank. Looking for User in `LoginUser="a"
        // User="b"` rejects position 5, which follows "n", and accepts position 14.
        if (at == 0 || IsXmlBlank(attributes[at - 1]))
            return at;
        from = at + 1;
    }
}

}  // namespace

std::u16string TMoon::AttributeValue(std::u16string_view attributes, std::u16string_view name) {
    const size_t at = FindAttribute(attributes, name);
    if (at == npos)
        return {};
    // Skips the name, the "=" and the opening quote.
    const size_t start = at + name.size() + 2;
    const size_t close = attributes.find(u'"', start);
    if (close == npos)
        return {};
    return DecodeEntities(attributes.substr(start, close - start));
}

std::u16string TMoon::GetAttribute(std::u16string_view path, std::u16string_view name) const {
    const int i = IndexOfPath(path);
    if (i < 0)
        return {};
    return AttributeValue(nodes_[static_cast<size_t>(i)].Attributes, name);
}

void TMoon::SelectNode(std::u16string_view path) {
    if (path.starts_with(u"//")) {
        selected_ = GetNode(path);
    } else {
        // With "//Config/ZServer{1}" selected, "Host" looks up "//Config/ZServer{1}/Host{1}". A
        // miss selects the default node, whose empty path gives later relative paths no parent to
        // start from.
        selected_ = GetNode(selected_.Path + u"/" + std::u16string(path));
    }
}

void TMoon::SetAttribute(std::u16string_view name, std::u16string_view value) {
    // Works on a copy and commits it to the node and the selection together at the end, so a
    // locked or missing node leaves both unchanged.
    std::u16string attributes = selected_.Attributes;
    const std::u16string encoded = EncodeEntities(value);
    const size_t at = FindAttribute(attributes, name);
    const size_t start = at == npos ? npos : at + name.size() + 2;
    const size_t close = at == npos ? npos : attributes.find(u'"', start);
    if (close != npos) {
        attributes.replace(start, close - start, encoded);
    } else {
        // The leading blank separates the new attribute from the one before it; FindAttribute
        // needs it to recognise the name later.
        attributes += u" " + std::u16string(name) + u"=\"" + encoded + u"\"";
    }
    const int i = IndexOfPath(selected_.Path);
    if (i < 0 || selected_.Path.empty())
        return;
    TRecordField& n = nodes_[static_cast<size_t>(i)];
    if (n.Locked)
        return;
    n.Attributes = attributes;
    selected_.Attributes = std::move(attributes);
}

bool TMoon::LoadFromFile(const std::filesystem::path& file) {
    // Stored before reading, so Save() has a target even when the file does not exist yet.
    fileName_ = file;
    const std::optional<std::string> bytes = platform::fsutil::ReadFile(file, kMaxFileSize);
    if (!bytes)
        return false;
    // Only the byte order mark decides the encoding; the one named in the XML declaration is not
    // consulted.
    SetXml(cp::HasUtf16LeBom(*bytes) ? cp::DecodeUtf16Le(*bytes) : cp::FromGbk(*bytes));
    return true;
}

bool TMoon::SaveToFile(const std::filesystem::path& file) {
    if (file.empty())
        return false;
    const std::string bytes = cp::EncodeUtf16Le(GetXml(), true);
    // The write reports errors as a value that tests true, hence the negation.
    return !platform::fsutil::WriteFileAtomic(file, bytes);
}

bool TMoon::Save() {
    if (fileName_.empty())
        return false;
    return SaveToFile(fileName_);
}

}  // namespace drovi::moon
