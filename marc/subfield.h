// CSubField and CGroup: handles on one subfield (`sf` element) and on one group
// of subfields (`group` element) of a record's document tree.
//
// A handle shares its element with every copy; copying never copies the
// element. A null handle answers IsNull, IsEmpty and == and raises
// ComError(kEPointer) for everything else.
#pragma once

#include <memory>
#include <string>

#include "marc/comerror.h"
#include "marc/export.h"

namespace marcdom {
class Node;
}

namespace ravelt {

using NodeRef = std::shared_ptr<marcdom::Node>;

class RAVELT_API CSubField {
public:
    CSubField();
    virtual ~CSubField();
    CSubField(const CSubField&) = default;
    CSubField& operator=(const CSubField&) = default;

    /// The subfield code: the first attribute's text, "" when there is none.
    /// Read once, then served from the name cache; valid until the cache
    /// changes or the object is destroyed.
    const char16_t* GetName();
    void Rename(const char16_t* code);

    /// The element's text, restored when `restore` is not 0. Copies it with
    /// its NUL and returns 1 when its length is below `size`; else 0.
    int GetContent(char16_t* out, long size, int restore);
    void SetContent(const char16_t* text);
    /// Replaces this element in its parent by a deep copy of the source's.
    void SetContent(const CSubField& source);
    CSubField& operator+=(const char16_t* text);
    int operator==(const CSubField& other) const;

    /// Restored text against `text`: whole texts for a negative count, else
    /// at most `count` units. ICompare folds A-Z only.
    long Compare(const char16_t* text, long count);
    long ICompare(const char16_t* text, long count);
    long GetLvalue();
    double GetFvalue();

    int IsNull() const;
    int IsEmpty() const;

    // Toolkit-internal operations.
    void Attach(NodeRef node, NodeRef owner);
    std::u16string ReadContent(bool restore) const;
    /// 0x1F, the code, the text (restored when asked).
    std::u16string FormatIso(bool restore);
    const NodeRef& Element() const { return node_; }

private:
    const marcdom::Node& Need() const;

    NodeRef node_;
    NodeRef owner_;
    std::u16string nameCache_;
    int32_t nameCached_ = 0;
};

class RAVELT_API CGroup {
public:
    CGroup();
    virtual ~CGroup();
    CGroup(const CGroup&) = default;
    CGroup& operator=(const CGroup&) = default;

    /// The child at the position (any child), null when out of range.
    CSubField GetSubFld(long position);
    /// The position-th `sf` child whose `name` equals the code.
    CSubField GetSubFld(const char16_t* code, long position);
    long GetSubFldCount();
    CSubField AddSubFld(const char16_t* code, const char16_t* text);
    /// Inserted before the first child whose code sorts after `code`.
    CSubField InsSubFld(const char16_t* code, const char16_t* text);
    /// Inserted before the child at `position`; out of range appends.
    CSubField InsSubFld(long position, const char16_t* code, const char16_t* text);
    int DelSubFld(long position);
    /// Removes the very element the subfield stands for.
    int DelSubFld(const CSubField& subfield);
    CGroup& operator+=(const CSubField& subfield);
    int operator==(const CGroup& other) const;
    int IsEmpty() const;
    void SetContent(const CGroup& source);
    /// Replaces this element by the element that the XML text describes.
    void SetContent(const char16_t* xml);
    int IsNull() const;

    void Attach(NodeRef node, NodeRef owner);
    const NodeRef& Element() const { return node_; }

private:
    marcdom::Node& Need() const;

    NodeRef node_;
    NodeRef owner_;
};

}  // namespace ravelt
