// CMarc: one MARC record held as a document tree in record-text form. Child 0
// of the record is the `header` element (the label, tag "000"); the fields
// follow in document order.
#pragma once

#include <string>

#include "marc/export.h"
#include "marc/field.h"

namespace ravelt {

class RAVELT_API CMarc {
public:
    CMarc();
    /// A copy holds its own document with the other record's content.
    CMarc(const CMarc& other);
    virtual ~CMarc();

    /// Parses the text; a text that does not parse leaves the record without root.
    void SetContent(const char16_t* text);
    void SetContent(std::u16string_view text);
    /// Loads the other record's content; raises kEPointer when it has no root.
    void SetContent(const CMarc& other);
    CMarc& operator=(const CMarc& other);
    /// The serialised record, copied with its NUL when shorter than `size`.
    int GetContent(char16_t* out, long size) const;
    /// The serialised record, "" without root.
    std::u16string Content() const;
    int operator==(const CMarc& other) const;
    int IsNull() const;
    int IsEmpty() const;

    long GetFieldCount() const;
    CField GetField(long position);
    CField GetField(const char16_t* tag, long occurrence);
    int DelField(long position);
    int DelField(const CField& field);
    /// Appends a copy of the field's element.
    void AddField(const CField& field);
    CMarc& operator+=(const CField& field);
    CField AddField(const char16_t* tag, const char16_t* indicator, const char16_t* content);
    /// Moves the field's own element to its sorted place.
    void InsField(CField& field);
    CField InsField(const char16_t* tag, const char16_t* indicator, const char16_t* content);
    /// Inserts a copy before child `position` when 0 <= position < n - 1, else appends.
    CField InsField(long position, const CField& field);
    CField InsField(long position, const char16_t* tag, const char16_t* indicator,
                    const char16_t* content);

    const NodeRef& Root() const { return root_; }

private:
    marcdom::Node& NeedRoot() const;
    void EnsureRoot();
    NodeRef BuildField(const char16_t* tag, const char16_t* indicator, const char16_t* content);
    void InsertSorted(const NodeRef& element, std::u16string_view tag);
    void InsertAtPosition(const NodeRef& element, long position);
    CField Handle(const NodeRef& element);

    NodeRef doc_;
    NodeRef root_;
    LookupCache cache_;
};

}  // namespace ravelt
