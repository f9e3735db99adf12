// TMoon: the client's small reader and writer of XML settings files
// (Bin/Config.xml, Bin/Title.xml).
//
// A document is read into a flat list of element nodes in document order and
// each element is addressed by a path of tags with sibling numbers
// ("//Config/ZServer{1}"); lookups ignore ASCII letter case. The accepted
// grammar is a narrow subset of XML: one optional declaration, one root,
// nested elements with attributes, self-closing elements and leaf text. An
// element ends at the first end tag of its name inside its parent, so an
// element never contains a descendant of its own tag. Comments, processing
// instructions and document type declarations are skipped; text between
// child elements is ignored. Nothing here ever throws on bad input: what
// cannot be read is skipped.
//
// Files are written as UTF-16LE with FF FE, the declaration
// `<?xml version="1.0" encoding="Unicode" ?>`, CR LF line ends, two blanks per
// level and no final line break.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drovi::moon {

/// One element of a settings document (not the record core's node of the
/// same name, which lives in namespace core).
struct TRecordField {
    int32_t Id = -1;            // 0 for the root; distinct within a document
    std::u16string Path;        // "//Root", else parent path + "/" + Tag + "{k}"
    int32_t ParentId = -1;      // -1 for the root
    std::u16string Tag;         // element name
    std::u16string Attributes;  // raw attribute text of the start tag, values encoded
    std::u16string Text;        // decoded text of a leaf; empty for a container
    bool HasChildren = false;   // the element holds child elements
    bool Locked = false;        // refuses text and attribute changes

    bool operator==(const TRecordField&) const = default;
};

/// Files larger than this are not loaded.
inline constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

class TMoon {
public:
    TMoon() = default;
    virtual ~TMoon() = default;

    /// \brief Sets FileName and reads the file: UTF-16LE after FF FE, else
    /// 8-bit text in the system code page (GBK). True when the file was read
    /// and parsed; otherwise the previous nodes stay.
    virtual bool LoadFromFile(const std::filesystem::path& file);
    /// \brief Writes FF FE and GetXml() as UTF-16LE, atomically. False on an
    /// empty name or any write error (the old file then stays as it was).
    virtual bool SaveToFile(const std::filesystem::path& file);
    /// \brief SaveToFile(FileName()); false when no file name is set.
    bool Save();

    /// \brief Replaces all nodes by those parsed from `text` and selects the
    /// root when there is one.
    void SetXml(std::u16string_view text);
    /// \brief The printed document; empty when there are no nodes.
    std::u16string GetXml() const;

    int Count() const { return static_cast<int>(nodes_.size()); }
    TRecordField GetNodeByIndex(int index) const;
    TRecordField GetNodeById(int32_t id) const;

    /// \brief "//Config/ZServer" and "Config/ZServer" give "//Config/ZServer{1}".
    static std::u16string NormalizePath(std::u16string_view path);
    /// \brief Index of the node at `path` (normalised, ASCII case ignored), -1 if none.
    int IndexOfPath(std::u16string_view path) const;
    TRecordField GetNode(std::u16string_view path) const;
    /// \brief The paths of the children of the node at `path` ("//" lists the
    /// root); false when the path names no node.
    bool GetChildPaths(std::u16string_view path, std::vector<std::u16string>& out) const;

    std::u16string GetText(std::u16string_view path) const;
    void SetText(std::u16string_view path, std::u16string_view text);
    void SetTextByIndex(int index, std::u16string_view text);
    /// \brief Locks or unlocks a node against text and attribute changes.
    void SetLocked(std::u16string_view path, bool locked);

    /// \brief The decoded value of attribute `name` in an attribute text; the
    /// whole name must match (User does not match LoginUser). Empty when absent.
    static std::u16string AttributeValue(std::u16string_view attributes, std::u16string_view name);
    std::u16string GetAttribute(std::u16string_view path, std::u16string_view name) const;

    /// \brief Selects the node at `path`; a path without a leading "//" is
    /// taken relative to the selected node.
    void SelectNode(std::u16string_view path);
    const TRecordField& Selected() const { return selected_; }
    /// \brief Sets (or appends) an attribute of the selected node.
    void SetAttribute(std::u16string_view name, std::u16string_view value);

    const std::filesystem::path& FileName() const { return fileName_; }

    /// \brief "&", "<", ">" and the double quote as entities.
    static std::u16string EncodeEntities(std::u16string_view text);
    /// \brief The five predefined entities and numeric character references
    /// decoded in one left-to-right pass; any other "&" stays.
    static std::u16string DecodeEntities(std::u16string_view text);

private:
    void RebuildPaths();

    std::vector<TRecordField> nodes_;
    std::vector<std::u16string> paths_;  // ASCII-lowered, index for index with nodes_
    std::filesystem::path fileName_;
    TRecordField selected_;
};

}  // namespace drovi::moon

namespace drovi {
using moon::TMoon;
}
