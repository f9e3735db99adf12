#include "client/core/parse.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace core {
namespace {

constexpr auto npos = std::u16string_view::npos;

std::u16string MakePath(const std::u16string& parentPath, const std::u16string& name, int k) {
    std::u16string path;
    path.reserve(parentPath.size() + name.size() + 16);
    path += parentPath;
    path += u'/';
    path += name;
    path += u'{';
    for (char c : std::to_string(k))
        path.push_back(static_cast<char16_t>(c));
    path += u'}';
    return path;
}

// The value after `key` (an attribute name, "=" and a double quote) up to the
// next double quote; empty when the key is absent or the value unclosed.
std::u16string ValueAfterKey(std::u16string_view startTag, std::u16string_view key) {
    const size_t p = startTag.find(key);
    if (p == npos)
        return {};
    const size_t from = p + key.size();
    const size_t q = startTag.find(u'"', from);
    if (q == npos)
        return {};
    return std::u16string(startTag.substr(from, q - from));
}

// The searches of one reading. Their starting points never move backwards
// (each element is read after the one before it, and a container's content
// lies before the point where its parent's walk resumes), so each search for
// "<" or ">" resumes where the last one stopped, and end tags are looked up in
// an index made in one pass: reading stays near linear however malformed the
// text is.
class Scanner {
public:
    explicit Scanner(std::u16string_view src) : src_(src) {
        // Every end tag by name: "</", the name, and the first ">" after it
        // (a start tag's name never holds a ">").
        size_t gt = 0;
        bool haveGt = false;
        for (size_t p = src.find(u"</"); p != npos; p = src.find(u"</", p + 1)) {
            if (!haveGt || gt < p + 2) {
                gt = src.find(u'>', p + 2);
                haveGt = true;
            }
            if (gt == npos)
                break;
            endTags_.emplace_back(src.substr(p + 2, gt - p - 2), p);
        }
        std::sort(endTags_.begin(), endTags_.end());
    }

    // The first `c` at or after `from`; npos when there is none before `end`.
    size_t Next(char16_t c, size_t from, size_t end) {
        Cache& k = c == u'<' ? lt_ : gt_;
        if (!k.valid || from < k.from || from > k.pos) {
            k.valid = true;
            k.from = from;
            k.pos = std::min(src_.find(c, from), src_.size());
        }
        return k.pos < end ? k.pos : npos;
    }

    // The first "</" + tag + ">" that starts at or after `from` and ends by `end`.
    size_t EndTag(std::u16string_view tag, size_t from, size_t end) const {
        const auto it =
            std::lower_bound(endTags_.begin(), endTags_.end(), std::make_pair(tag, from));
        if (it != endTags_.end() && it->first == tag && it->second + tag.size() + 3 <= end) {
            return it->second;
        }
        return npos;
    }

private:
    struct Cache {
        bool valid = false;
        size_t from = 0;
        size_t pos = 0;  // first match at or after `from`; the text's size for none
    };
    std::u16string_view src_;
    std::vector<std::pair<std::u16string_view, size_t>> endTags_;
    Cache lt_, gt_;
};

void AppendAttributes(std::u16string& out, const TRecordField& node) {
    if (!node.Name.empty())
        out += u" name=\"" + node.Name + u"\"";
    if (!node.Indicator.empty())
        out += u" indicator=\"" + node.Indicator + u"\"";
}

}  // namespace

void TParse::Clear() {
    source_.clear();
    currentParent_ = -1;
    nodes_.clear();
    nextId_ = 1;
    wrapped_ = false;
}

void TParse::Assign(const TParse& other) {
    Clear();
    nodes_ = other.nodes_;
    nextId_ = other.nextId_;
    wrapped_ = other.wrapped_;
}

int32_t TParse::NewId() {
    // The counter stays above every id in the tree, so a fresh id needs no
    // search; only after a wrap (2^31 - 2 ids drawn) are used ids skipped.
    constexpr int32_t kLimit = std::numeric_limits<int32_t>::max() - 1;
    for (;;) {
        const int32_t id = nextId_;
        if (nextId_ >= kLimit) {
            nextId_ = 1;
            wrapped_ = true;
        } else {
            ++nextId_;
        }
        if (!wrapped_ || std::none_of(nodes_.begin(), nodes_.end(),
                                      [id](const TRecordField& n) { return n.Id == id; })) {
            return id;
        }
    }
}

void TParse::NoteId(int32_t id) {
    if (id >= nextId_ && id < std::numeric_limits<int32_t>::max() - 1)
        nextId_ = id + 1;
}

std::u16string TParse::GetTagName(std::u16string_view startTag) {
    const size_t b = startTag.find(u' ');
    return std::u16string(b == npos ? startTag : startTag.substr(0, b));
}

std::u16string TParse::GetAttribute(std::u16string_view startTag, std::u16string_view attr) {
    return ValueAfterKey(startTag, std::u16string(attr) + u"=\"");
}

bool TParse::HasElements(std::u16string_view content) {
    return content.find(u'<') != npos;
}

std::u16string TParse::PathFor(int32_t parentId, const std::u16string& name) const {
    return MakePath(GetNodeById(parentId).Path, name, CountNamedSiblings(name, parentId) + 1);
}

void TParse::Append(TRecordField node) {
    NoteId(node.Id);
    nodes_.push_back(std::move(node));
}

void TParse::SetText(std::u16string_view text) {
    Clear();
    source_ = std::u16string(text);
    const std::u16string_view src = source_;

    const size_t lt = src.find(u'<');
    const size_t gt = src.find(u'>');
    if (lt == npos || gt == npos || gt < lt)
        return;

    Scanner scan(src);
    TRecordField root;
    root.Id = 0;
    root.Path = u"//Root";
    root.ParentId = -1;
    root.Tag = GetTagName(src.substr(lt + 1, gt - lt - 1));
    size_t contentBegin = gt + 1;
    size_t contentEnd = gt + 1;
    if (const size_t e = scan.EndTag(root.Tag, 0, src.size()); e != npos && e > gt) {
        contentEnd = e;
    }
    const std::u16string_view content = src.substr(contentBegin, contentEnd - contentBegin);
    if (HasElements(content)) {
        root.HasChildren = true;
        currentParent_ = 0;
    } else {
        root.Text = std::u16string(content);
    }
    Append(std::move(root));

    // Walks the content element by element with an explicit stack instead of
    // recursion, so deeply nested input cannot exhaust the call stack. Each
    // step moves the position forward by at least one character. Every
    // sibling of an element is read while its parent's frame is on top, so the
    // frame keeps the parent's path and the count of each name seen so far.
    struct Frame {
        size_t pos;  // absolute positions in the source
        size_t end;
        int32_t parent;
        std::u16string path;
        std::vector<std::pair<std::u16string, int>> names;

        int NextSibling(const std::u16string& name) {
            for (auto& [n, count] : names) {
                if (n == name)
                    return ++count;
            }
            names.emplace_back(name, 1);
            return 1;
        }
    };
    std::vector<Frame> stack;
    stack.push_back({contentBegin, contentEnd, currentParent_, u"//Root", {}});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.pos >= f.end) {
            stack.pop_back();
            continue;
        }
        currentParent_ = f.parent;
        const size_t elt = scan.Next(u'<', f.pos, f.end);
        if (elt == npos) {
            f.pos = f.end;
            continue;
        }
        if (elt + 1 < f.end && src[elt + 1] == u'/') {
            f.pos += 1;  // an end tag where an element was expected
            continue;
        }
        const size_t egt = scan.Next(u'>', f.pos, f.end);
        if (egt == npos || egt < elt) {
            f.pos += 3;  // no start tag can be read here
            continue;
        }
        const std::u16string_view startTag = src.substr(elt + 1, egt - elt - 1);
        TRecordField node;
        node.Id = NewId();
        node.ParentId = currentParent_;
        node.Tag = GetTagName(startTag);
        node.Name = ValueAfterKey(startTag, u"name=\"");
        node.Indicator = ValueAfterKey(startTag, u"indicator=\"");
        node.Path = MakePath(f.path, node.Name, f.NextSibling(node.Name));
        const size_t e = scan.EndTag(node.Tag, f.pos, f.end);
        size_t innerBegin = 0;
        size_t innerEnd = 0;
        if (e != npos && e > egt) {
            innerBegin = egt + 1;
            innerEnd = e;
        }
        // The element ends just past its end tag, or length(Tag) + 3 further
        // on when it has none.
        f.pos = (e == npos ? f.pos : e) + node.Tag.size() + 3;
        if (innerEnd > innerBegin && scan.Next(u'<', innerBegin, innerEnd) != npos) {
            node.HasChildren = true;
            const int32_t id = node.Id;
            std::u16string path = node.Path;
            Append(std::move(node));
            stack.push_back({innerBegin, innerEnd, id, std::move(path), {}});  // invalidates f
        } else {
            node.Text = std::u16string(src.substr(innerBegin, innerEnd - innerBegin));
            Append(std::move(node));
        }
    }
    currentParent_ = -1;
}

TRecordField TParse::GetNode(int i) const {
    if (i < 0 || i >= NodeCount())
        return {};
    return nodes_[static_cast<size_t>(i)];
}

TRecordField TParse::GetNodeById(int32_t id) const {
    for (const auto& n : nodes_) {
        if (n.Id == id)
            return n;
    }
    return {};
}

TRecordField TParse::GetNodeByPath(std::u16string_view path) const {
    for (const auto& n : nodes_) {
        if (n.Path == path)
            return n;
    }
    return {};
}

void TParse::SetNodeText(int i, std::u16string_view text) {
    if (i < 0 || i >= NodeCount())
        return;
    auto& n = nodes_[static_cast<size_t>(i)];
    if (!n.Locked)
        n.Text = std::u16string(text);
}

void TParse::InsertNode(int i, const TRecordField& node) {
    if (i < 0 || i > NodeCount())
        return;
    TRecordField copy = node;
    copy.Path = PathFor(copy.ParentId, copy.Name);
    NoteId(copy.Id);
    nodes_.insert(nodes_.begin() + i, std::move(copy));
}

void TParse::AddNode(const TRecordField& node) {
    Append(node);
}

std::u16string TParse::NodeToXml(const TRecordField& node) {
    std::u16string out = u"<" + node.Tag;
    AppendAttributes(out, node);
    out += u">" + node.Text + u"</" + node.Tag + u">";
    return out;
}

std::u16string TParse::GetXml() const {
    if (nodes_.empty())
        return {};
    const TRecordField& root = nodes_.front();
    std::u16string out = u"<" + root.Tag + u">";
    size_t i = 1;
    while (i < nodes_.size()) {
        const TRecordField& node = nodes_[i];
        if (!node.HasChildren) {
            out += NodeToXml(node);
            ++i;
            continue;
        }
        out += u"<" + node.Tag;
        AppendAttributes(out, node);
        out += u">";
        ++i;
        while (i < nodes_.size() && nodes_[i].ParentId == node.Id) {
            out += NodeToXml(nodes_[i]);
            ++i;
        }
        out += u"</" + node.Tag + u">";
    }
    out += u"</" + root.Tag + u">";
    return out;
}

void TParse::Prune() {
    std::erase_if(nodes_, [](const TRecordField& n) { return !n.HasChildren && n.Text.empty(); });
    for (size_t i = 0; i < nodes_.size();) {
        if (nodes_[i].HasChildren && ChildCount(nodes_[i].Id) == 0) {
            nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

int TParse::ChildCount(int32_t id) const {
    return static_cast<int>(std::count_if(
        nodes_.begin(), nodes_.end(), [id](const TRecordField& n) { return n.ParentId == id; }));
}

int TParse::CountNamedSiblings(std::u16string_view name, int32_t parentId) const {
    return static_cast<int>(std::count_if(nodes_.begin(), nodes_.end(), [&](const TRecordField& n) {
        return n.ParentId == parentId && n.Name == name;
    }));
}

}  // namespace core
