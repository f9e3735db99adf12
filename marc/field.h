// CField: a handle on one field (`field` element, or the record's `header`)
// of a record's document tree.
//
// A data field is seen flat (its `sf` elements under the field) or grouped
// (`group` elements, each a run of subfields starting at a chosen code). The
// grouped state belongs to the object; subfield lookups flatten first, group
// lookups group at "a" first, and the destructor flattens again.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marc/export.h"
#include "marc/subfield.h"

namespace ravelt {

/// The last lookup of an object: its selector, the list and its length.
struct LookupCache {
    std::u16string selector;
    /// Lookups by position and by a code (or tag) never share a list, even
    /// when the code reads like the position selector.
    bool byPosition = false;
    long count = 0;
    std::shared_ptr<const std::vector<NodeRef>> list;

    bool Matches(std::u16string_view s, bool position) const {
        return list && byPosition == position && selector == s;
    }
    void Keep(std::u16string_view s, bool position, std::vector<NodeRef> nodes) {
        selector = s;
        byPosition = position;
        count = static_cast<long>(nodes.size());
        list = std::make_shared<const std::vector<NodeRef>>(std::move(nodes));
    }
    void Clear() {
        selector.clear();
        byPosition = false;
        count = 0;
        list.reset();
    }
};

class RAVELT_API CField {
public:
    CField();
    virtual ~CField();
    CField(const CField&) = default;
    CField& operator=(const CField&) = default;

    /// The tag: the first attribute's text, "000" when there is none.
    const char16_t* GetName();
    void Rename(const char16_t* tag);
    /// The second attribute's text; only U+0011 is restored. 0 when there is
    /// no second attribute or the text does not fit below `size`.
    int GetIndicator(char16_t* out, long size, int restore);
    /// Sets the `indicator` attribute (1), or removes it for an empty text (0).
    int RepIndicator(const char16_t* indicator);
    /// A control field's text and U+001E; a data field's XML.
    int GetContent(char16_t* out, long size, int restore);
    void SetContent(const char16_t* xml);
    void SetContent(const CField& source);
    int IsNull() const;
    int IsEmpty();
    int operator==(const CField& other) const;
    CField& operator+=(const CSubField& subfield);
    CField& operator+=(const CGroup& group);

    long GetSGCount() const;
    CSubField GetSubFld(long position);
    CSubField GetSubFld(const char16_t* code, long position);
    CSubField AddSubFld(const char16_t* code, const char16_t* text);
    CSubField InsSubFld(const char16_t* code, const char16_t* text);
    CSubField InsSubFld(long position, const char16_t* code, const char16_t* text);
    int DelSubFld(long position);
    int DelSubFld(const CSubField& subfield);

    /// Groups at `code`: 1 when the field is grouped afterwards.
    int SetGroupStatus(const char16_t* code);
    /// Flattens: always 1.
    int SetSubFieldStatus();
    CGroup GetGroup(long position);
    /// The first group whose first subfield's restored text equals `key`.
    CGroup GetGroup(const char16_t* key);
    CGroup AddGroup();
    int DelGroup(long position);
    int DelGroup(const CGroup& group);

    // Toolkit-internal operations.
    void Attach(NodeRef node, NodeRef owner);
    std::u16string ReadIndicator(bool restore, bool* present = nullptr) const;
    std::u16string ReadContent(bool restore);
    bool IsControl();
    bool IsGrouped() const { return subfieldStatus_ == 0; }
    const NodeRef& Element() const { return node_; }

private:
    marcdom::Node& Need() const;
    CSubField Lookup(std::u16string_view selector, bool byPosition, long position);
    void Changed() { cache_.Clear(); }

    NodeRef node_;
    NodeRef owner_;
    std::u16string nameCache_;
    int32_t nameCached_ = 0;
    int32_t subfieldStatus_ = 1;
    LookupCache cache_;
};

}  // namespace ravelt
