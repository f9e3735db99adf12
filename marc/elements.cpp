/*
 * Shared routines through which the record classes build, place, replace and compare elements.
 * Replacements prepare the new element completely before the tree is touched, so a missing source
 * or unreadable text throws with the tree unchanged. Order and comparison go by raw UTF-16 units,
 * without regard to language.
 */
#include <algorithm>

#include "marc/elements-p.h"

namespace ravelt {

ComError::ComError(int32_t hr) : std::runtime_error("record object error"), hr_(hr) {}

namespace detail {

// The NUL must fit too: three units need a size of at least 4. When the text does not fit, nothing
// is written, not even a NUL.
int CopyOut(std::u16string_view text, char16_t* out, long size) {
    if (!out || size <= 0 || text.size() >= static_cast<size_t>(size))
        return 0;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return 1;
}

NodePtr BuildSubFld(std::u16string_view code, std::u16string_view text) {
    NodePtr e = Node::NewElement(u"sf");
    e->SetAttr(u"name", code);
    e->SetText(text);
    return e;
}

void InsertOrdered(Node& parent, const NodePtr& element) {
    const std::u16string code = FirstAttrText(*element);
    for (const auto& child : parent.Children()) {
        // The strict comparison puts a new element behind those with the same code: b into a, b, c
        // lands between b and c. A child without attributes counts as "" and is passed over.
        if (FirstAttrText(*child) > code) {
            parent.InsertBefore(element, child.get());
            // Leaving at once is required, since the insertion has changed the list that the loop
            // walks.
            return;
        }
    }
    parent.Append(element);
}

void InsertAt(Node& parent, const NodePtr& element, long position) {
    long n = static_cast<long>(parent.Children().size());
    if (position < 0 || position >= n) {
        parent.Append(element);
    } else {
        parent.InsertBefore(element, parent.Children()[static_cast<size_t>(position)].get());
    }
}

int RemoveAt(Node& parent, long position) {
    long n = static_cast<long>(parent.Children().size());
    if (position < 0 || position >= n)
        return 0;
    parent.Remove(parent.Children()[static_cast<size_t>(position)].get());
    return 1;
}

int RemoveNode(Node& parent, const NodePtr& element) {
    return element && parent.Remove(element.get()) ? 1 : 0;
}

void ReplaceInParent(const NodePtr& element, const NodePtr& fresh) {
    NodePtr parent = element->Parent();
    if (!parent)
        throw ComError(kEPointer);
    parent->Replace(fresh, element.get());
}

void AppendCopy(Node& parent, const NodePtr& source) {
    if (!source)
        throw ComError(kEPointer);
    parent.Append(source->Clone());
}

NodePtr ReplaceWithCopy(const NodePtr& element, const NodePtr& source) {
    if (!source)
        throw ComError(kEPointer);
    // Copying first lets the source be the element itself or a node that contains it, as the copy
    // belongs to no tree.
    NodePtr copy = source->Clone();
    ReplaceInParent(element, copy);
    return copy;
}

NodePtr ReplaceFromText(const NodePtr& element, std::u16string_view xml) {
    NodePtr parent = element->Parent();
    if (!parent)
        throw ComError(kEPointer);
    NodePtr fresh = marcdom::Parse(xml)->DocumentElement();
    if (!fresh)
        throw ComError(kEInvalidArg);  // the text did not parse
    // Taken before the replacement, after which the old element is no longer in the list.
    long at = parent->IndexOf(element.get());
    parent->Replace(fresh, element.get());
    return parent->Children()[static_cast<size_t>(at)];
}

int SameXml(const NodePtr& a, const NodePtr& b) {
    if (!a && !b)
        return 1;
    if (!a || !b)
        return 0;
    // The comparison is textual, so the same attributes in another order make two elements differ.
    return marcdom::Serialize(*a) == marcdom::Serialize(*b) ? 1 : 0;
}

std::vector<NodePtr> SelectSubfields(const Node& parent, std::u16string_view code) {
    std::vector<NodePtr> out;
    for (const auto& c : parent.Children()) {
        if (!c->IsElement() || c->Name() != u"sf")
            continue;
        const marcdom::Attr* a = c->FindAttr(u"name");
        if (a && a->value == code)
            out.push_back(c);
    }
    return out;
}

long CompareUnits(std::u16string_view a, std::u16string_view b, long count, bool fold) {
    // The extra step lets the loop reach the end of both texts, where missing units read as 0. For
    // "ab" and "abc" without a limit the result is 0 - 99 = -99; with a count of 2 it is 0.
    size_t limit = count < 0 ? std::max(a.size(), b.size()) + 1 : static_cast<size_t>(count);
    for (size_t i = 0; i < limit; ++i) {
        char16_t ca = i < a.size() ? a[i] : 0;
        char16_t cb = i < b.size() ? b[i] : 0;
        if (fold) {
            if (ca >= u'A' && ca <= u'Z')
                ca = ca - u'A' + u'a';
            if (cb >= u'A' && cb <= u'Z')
                cb = cb - u'A' + u'a';
        }
        if (ca != cb)
            return static_cast<long>(ca) - static_cast<long>(cb);
        if (ca == 0)
            return 0;
    }
    return 0;
}

}  // namespace detail
}  // namespace ravelt
