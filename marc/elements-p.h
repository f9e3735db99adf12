// Element routines shared by the record classes.
#pragma once

#include <string>
#include <string_view>

#include "marc/comerror.h"
#include "marc/dom/node.h"

namespace ravelt::detail {

using marcdom::Node;
using marcdom::NodeList;
using marcdom::NodePtr;

inline std::u16string_view View(const char16_t* s) {
    return s ? std::u16string_view(s) : std::u16string_view();
}

/// The text of the first attribute, whatever its name; "" without attributes.
inline std::u16string FirstAttrText(const Node& n) {
    return n.Attrs().empty() ? std::u16string() : n.Attrs().front().value;
}

/// Copies `text` and its NUL into `out` when it fits below `size`.
int CopyOut(std::u16string_view text, char16_t* out, long size);

/// A new `sf` element with the code and the text, not yet in any tree.
NodePtr BuildSubFld(std::u16string_view code, std::u16string_view text);

/// Before the first child whose code sorts after the new element's code.
void InsertOrdered(Node& parent, const NodePtr& element);

/// Before the child at `position`; out of range appends.
void InsertAt(Node& parent, const NodePtr& element, long position);

/// Removes the child at `position`: 1, or 0 when out of range.
int RemoveAt(Node& parent, long position);

/// Removes the very element: 1, or 0 when it is not a child.
int RemoveNode(Node& parent, const NodePtr& element);

/// Replaces `element` in its parent by `fresh`; kEPointer without a parent.
void ReplaceInParent(const NodePtr& element, const NodePtr& fresh);

/// Appends a deep copy of `source` to `parent`; kEPointer when there is no source.
void AppendCopy(Node& parent, const NodePtr& source);

/// Puts a deep copy of `source` where `element` stands and returns the copy;
/// kEPointer when there is no source or no parent.
NodePtr ReplaceWithCopy(const NodePtr& element, const NodePtr& source);

/// Parses one element's XML text and puts its root where `element` stands.
/// Returns the element that then stands at that position.
NodePtr ReplaceFromText(const NodePtr& element, std::u16string_view xml);

/// Serialisations compared: both null 1, one null 0.
int SameXml(const NodePtr& a, const NodePtr& b);

/// The `sf` children whose `name` attribute equals the code.
std::vector<NodePtr> SelectSubfields(const Node& parent, std::u16string_view code);

/// Unit-by-unit comparison of at most `count` units (all for negative), with
/// A-Z folded when asked.
long CompareUnits(std::u16string_view a, std::u16string_view b, long count, bool fold);

}  // namespace ravelt::detail
