// The record element tree: one record text (or the record template) held as a
// flat list of element nodes in document order, looked up by position, id or
// path, changed in place and written back as record text.
//
// The reader is a lenient scanner for the narrow element grammar of record
// text, not an XML parser: start tags, end tags and character data; only the
// attributes `name` and `indicator`; no declarations, comments, entities or
// self-closing tags. Character data is kept and written verbatim (special
// characters already travel as their codes), so nothing is escaped here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

/// One element node, a plain value.
struct TRecordField {
    int32_t Id = -1;           // 0 for the root; unique within a tree
    std::u16string Path;       // "//Root", else parent Path + "/" + Name + "{k}"
    int32_t ParentId = -1;     // -1 for the root
    std::u16string Tag;        // element name
    std::u16string Name;       // `name` attribute (MARC tag or subfield code)
    std::u16string Indicator;  // `indicator` attribute
    std::u16string Text;       // character content; empty for a container
    bool HasChildren = false;  // the content holds a "<"
    bool Locked = false;       // SetNodeText leaves a locked node alone

    bool operator==(const TRecordField&) const = default;
};

class TParse {
public:
    TParse() = default;

    /// \brief Drops every node and the source text.
    void Clear();
    /// \brief A copy of every node of `other`, in order (the source text is not copied).
    void Assign(const TParse& other);
    /// \brief Replaces the whole tree with the nodes read from `text`. Never fails.
    void SetText(std::u16string_view text);

    int NodeCount() const { return static_cast<int>(nodes_.size()); }
    /// \brief Node `i` (0-based); the empty node when out of range.
    TRecordField GetNode(int i) const;
    TRecordField GetNodeById(int32_t id) const;
    TRecordField GetNodeByPath(std::u16string_view path) const;
    /// \brief Sets node i's Text unless i is out of range or the node is locked.
    void SetNodeText(int i, std::u16string_view text);
    /// \brief Inserts a copy of `node` before position i (appends at NodeCount),
    /// its Path rebuilt under its ParentId.
    void InsertNode(int i, const TRecordField& node);
    /// \brief Appends a copy of `node` unchanged.
    void AddNode(const TRecordField& node);
    /// \brief The tree written as record text: the root, its leaves and its
    /// containers with their leaf children; no line breaks.
    std::u16string GetXml() const;
    /// \brief Removes empty leaves, then (in one pass) containers left without children.
    void Prune();
    int ChildCount(int32_t id) const;
    int CountNamedSiblings(std::u16string_view name, int32_t parentId) const;

    /// \brief A fresh id, unused by any node of this tree. Ids come from a
    /// counter, so a tree read twice gets the same ids.
    int32_t NewId();

    const std::u16string& Source() const { return source_; }
    /// \brief The nodes in document order, for reading without copies.
    const std::vector<TRecordField>& Nodes() const { return nodes_; }

    /// \brief The start tag's text before its first blank (all of it without one).
    static std::u16string GetTagName(std::u16string_view startTag);
    /// \brief The value after the first `attr="` in the start tag, up to the
    /// next double quote; empty when absent or unclosed.
    static std::u16string GetAttribute(std::u16string_view startTag, std::u16string_view attr);
    static bool HasElements(std::u16string_view content);
    static std::u16string NodeToXml(const TRecordField& node);

private:
    std::u16string PathFor(int32_t parentId, const std::u16string& name) const;
    void Append(TRecordField node);
    void NoteId(int32_t id);

    std::vector<TRecordField> nodes_;
    int32_t currentParent_ = -1;
    std::u16string source_;
    int32_t nextId_ = 1;
    bool wrapped_ = false;
};

}  // namespace core
