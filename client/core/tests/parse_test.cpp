/*
 * Tests TParse, which turns record text into a flat list of nodes tied together by parent ids and
 * paths, and writes that list back as text. Tables fix what SetText keeps or drops and what GetXml
 * then writes; further tests cover attribute lookup, editing, pruning and deep nesting. For random
 * text a second reader, PlainReader, applies the reading rules in the simplest way, and its nodes
 * must equal those of TParse. It borrows GetTagName, GetAttribute and HasElements from TParse, so
 * that comparison says nothing about those three.
 */
#include "client/core/parse.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace core {
namespace {

std::vector<std::u16string> Paths(const TParse& t) {
    std::vector<std::u16string> out;
    for (int i = 0; i < t.NodeCount(); ++i)
        out.push_back(t.GetNode(i).Path);
    return out;
}

// Widens byte by byte, which is right only for ASCII, such as the numbers and tags built here.
std::u16string U(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

std::string Utf8(std::u16string_view s) {
    return platform::codepage::ToUtf8(s);
}

TEST(ParseTest, PathsNumberSiblingsByName) {
    TParse t;
    t.SetText(
        u"<marc><header>L</header><field name=\"001\">N</field>"
        u"<field name=\"200\" indicator=\"I\"><sf name=\"a\">T1</sf><sf name=\"a\">T2</sf></field>"
        u"<field name=\"200\"><sf name=\"a\">U1</sf><sf name=\"a\">U2</sf></field></marc>");
    // A path segment is the name attribute plus a number counted among siblings of that name under
    // one parent, so the a subfields of the second 200 start again at 1. The header has no name
    // attribute, hence the bare {1}.
    const std::vector<std::u16string> expected = {
        u"//Root",        u"//Root/{1}",         u"//Root/001{1}",
        u"//Root/200{1}", u"//Root/200{1}/a{1}", u"//Root/200{1}/a{2}",
        u"//Root/200{2}", u"//Root/200{2}/a{1}", u"//Root/200{2}/a{2}"};
    EXPECT_EQ(Paths(t), expected);

    const TRecordField f = t.GetNodeByPath(u"//Root/200{1}");
    EXPECT_TRUE(f.HasChildren);
    EXPECT_EQ(f.Indicator, u"I");
    EXPECT_EQ(f.Text, u"");
    EXPECT_EQ(f.ParentId, 0);
    EXPECT_EQ(t.GetNodeByPath(u"//Root/200{2}/a{2}").Text, u"U2");
    EXPECT_EQ(t.GetNodeById(f.Id).Path, f.Path);
    EXPECT_EQ(t.ChildCount(f.Id), 2);
    EXPECT_EQ(t.CountNamedSiblings(u"200", 0), 2);

    // The empty node for every failed lookup.
    const TRecordField empty;
    EXPECT_EQ(t.GetNodeByPath(u"//Root/300{1}"), empty);
    EXPECT_EQ(t.GetNode(-1), empty);
    EXPECT_EQ(t.GetNode(t.NodeCount()), empty);
    EXPECT_EQ(t.GetNodeById(123456), empty);
    EXPECT_EQ(empty.Id, -1);
    EXPECT_EQ(empty.ParentId, -1);
}

TEST(ParseTest, ReadAndWriteTable) {
    struct Case {
        const char* what;
        std::u16string text;
        int nodes;
        std::u16string xml;
    };
    // A tag name runs to the first space, and the end tag must repeat it exactly. So the
    // declaration row gets a root named ?xml, finds no end tag for it and stays a single empty
    // node. With a tab, the name takes in the attribute text as well. In the flat row all five
    // nodes are read, but the writer closes field 200 before the subfields a and b.
    const std::vector<Case> cases = {
        {"empty text", u"", 0, u""},
        {"no element", u"plain > text", 0, u""},
        {"'>' only before '<'", u"a>b<c", 0, u""},
        {"empty root", u"<marc></marc>", 1, u"<marc></marc>"},
        {"leaf root text is not written", u"<marc>abc</marc>", 1, u"<marc></marc>"},
        {"declaration first becomes the root",
         u"<?xml version=\"1.0\"?><marc><header>x</header></marc>", 1, u"<?xml></?xml>"},
        {"further attributes dropped, name first",
         u"<marc><field x=\"1\" indicator=\"1 \" name=\"200\"><sf name=\"a\">t</sf></field></marc>",
         3, u"<marc><field name=\"200\" indicator=\"1 \"><sf name=\"a\">t</sf></field></marc>"},
        {"tab after the tag name: no end tag of that name",
         u"<marc><field\tname=\"001\">x</field></marc>", 2,
         u"<marc><field\tname=\"001\" name=\"001\"></field\tname=\"001\"></marc>"},
        {"text beside child elements is dropped",
         u"<marc>a<field name=\"200\">b<sf name=\"a\">t</sf>c</field>d</marc>", 3,
         u"<marc><field name=\"200\"><sf name=\"a\">t</sf></field></marc>"},
        {"element without end tag is an empty leaf",
         u"<marc><f>abc<field name=\"001\">x</field></marc>", 3,
         u"<marc><f></f><field name=\"001\">x</field></marc>"},
        {"container two deep is written flat",
         u"<marc><field name=\"200\"><group><sf name=\"a\">t</sf></group><sf name=\"b\">u</sf>"
         u"</field></marc>",
         5,
         u"<marc><field name=\"200\"><group></group></field><sf name=\"a\">t</sf><sf "
         u"name=\"b\">u</sf></marc>"},
        {"stray end tag is skipped", u"<marc></x><field name=\"001\">y</field></marc>", 2,
         u"<marc><field name=\"001\">y</field></marc>"},
    };
    for (const auto& c : cases) {
        TParse t;
        t.SetText(c.text);
        EXPECT_EQ(t.NodeCount(), c.nodes) << c.what;
        EXPECT_EQ(t.GetXml(), c.xml) << c.what;
        EXPECT_EQ(t.Source(), c.text) << c.what;
    }
}

TEST(ParseTest, AttributeLookupIsPlainSubstringSearch) {
    // The first place where the attribute name, an equals sign and a quote stand together wins,
    // even inside a longer word: xname="q" answers for name, and the later name="a" is not
    // reached. A value without its closing quote reads as empty, the same as a missing attribute.
    struct Case {
        std::u16string tag;
        std::u16string name;
        std::u16string indicator;
    } cases[] = {
        {u"field name=\"200\" indicator=\"10\"", u"200", u"10"},
        {u"sf xname=\"q\" name=\"a\"", u"q", u""},
        {u"field name=\"200", u"", u""},
        {u"field", u"", u""},
        {u"field indicator=\"\x11\x11\" name=\"\"", u"", u"\x11\x11"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TParse::GetAttribute(c.tag, u"name"), c.name);
        EXPECT_EQ(TParse::GetAttribute(c.tag, u"indicator"), c.indicator);
    }
    EXPECT_EQ(TParse::GetTagName(u"field name=\"1\""), u"field");
    EXPECT_EQ(TParse::GetTagName(u"header"), u"header");
}

TEST(ParseTest, RoundTripOfConverterRecordText) {
    // The form the ISO 2709 converter writes: coded label and values, no
    // whitespace between elements.
    const std::u16string record =
        u"<marc><header>01234nam\x11\x11"
        u"2200277\x11\x11\x11"
        u"450\x11</header>"
        u"<field name=\"001\">ABC\x11"
        u"123</field>"
        u"<field name=\"-01\">x</field>"
        u"<field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">978-7-111</sf><sf "
        u"name=\"d\">CNY25.00</sf></field>"
        u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">Tom\x11\x12\x11"
        u"Jerry\x13\x14\x15\x16</sf><sf name=\"a\">\x4e2d\x6587</sf></field>"
        u"<field name=\"701\"><sf name=\"a\">A</sf></field></marc>";
    TParse t;
    t.SetText(record);
    // The text comes back unchanged because it already has the writer's form: name before
    // indicator, and no text beside child elements. The codes \x11 to \x16 pass through undecoded.
    EXPECT_EQ(t.GetXml(), record);
    EXPECT_EQ(t.GetNodeByPath(u"//Root/200{1}/a{1}").Text, u"Tom\x11\x12\x11Jerry\x13\x14\x15\x16");
    EXPECT_EQ(t.GetNodeByPath(u"//Root/010{1}").Indicator, u"\x11\x11");

    TParse copy;
    copy.Assign(t);
    EXPECT_EQ(copy.GetXml(), record);
    // Assign takes over the nodes but not the text they were read from.
    EXPECT_EQ(copy.Source(), u"");
}

TEST(ParseTest, NodeIdsAreDeterministicAndUnique) {
    const std::u16string text = u"<marc><a>1</a><b><c>2</c><c>3</c></b></marc>";
    TParse t1, t2;
    t1.SetText(text);
    t2.SetText(text);
    for (int i = 0; i < t1.NodeCount(); ++i) {
        EXPECT_EQ(t1.GetNode(i).Id, t2.GetNode(i).Id);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(t1.GetNode(i).Id, t1.GetNode(j).Id);
    }
    EXPECT_EQ(t1.GetNode(0).Id, 0);
    const int32_t fresh = t1.NewId();
    for (int i = 0; i < t1.NodeCount(); ++i)
        EXPECT_NE(t1.GetNode(i).Id, fresh);
}

TEST(ParseTest, EditingNodes) {
    TParse t;
    t.SetText(
        u"<marc><field name=\"001\">x</field><field name=\"200\"><sf "
        u"name=\"a\">t</sf></field></marc>");

    // InsertNode builds the path from parent and name and ignores the one given; with no name the
    // segment is just {1}. Locked stops SetNodeText, but not the text the node brings with it.
    TRecordField header;
    header.Id = t.NewId();
    header.ParentId = 0;
    header.Tag = u"header";
    header.Text = u"LABEL";
    header.Locked = true;
    header.Path = u"ignored";
    t.InsertNode(1, header);
    EXPECT_EQ(t.GetNode(1).Path, u"//Root/{1}");
    EXPECT_EQ(t.GetNode(1).Text, u"LABEL");

    t.SetNodeText(1, u"changed");  // locked
    EXPECT_EQ(t.GetNode(1).Text, u"LABEL");
    t.SetNodeText(2, u"y");
    EXPECT_EQ(t.GetNode(2).Text, u"y");
    t.SetNodeText(99, u"z");  // out of range: nothing

    // The copy keeps the parent, tag and name of field 001, so InsertNode numbers it 001{2}. Only
    // the stored node gets that path; the local copy still holds 001{1}, which is what AddNode
    // then stores.
    TRecordField tail = t.GetNode(2);
    tail.Id = t.NewId();
    tail.Text = u"w";
    t.InsertNode(t.NodeCount(), tail);  // appends, path rebuilt as a second sibling
    EXPECT_EQ(t.GetNode(t.NodeCount() - 1).Path, u"//Root/001{2}");
    t.AddNode(tail);  // unchanged copy, its old path kept
    EXPECT_EQ(t.GetNode(t.NodeCount() - 1).Path, u"//Root/001{1}");
    EXPECT_EQ(t.GetXml(),
              u"<marc><header>LABEL</header><field name=\"001\">y</field><field name=\"200\"><sf "
              u"name=\"a\">t</sf></field><field name=\"001\">w</field><field "
              u"name=\"001\">w</field></marc>");

    t.Clear();
    EXPECT_EQ(t.NodeCount(), 0);
    EXPECT_EQ(t.GetXml(), u"");
}

TEST(ParseTest, PruneRemovesEmptyLeavesThenChildlessContainers) {
    // In the first row every leaf is empty; once they are gone field 200 has no children and goes
    // too, while the root stays as an empty element. In the second row subfield b keeps field 200,
    // and field 300 falls with its only subfield.
    struct Case {
        std::u16string text;
        std::u16string xml;
    } cases[] = {
        {u"<marc><header></header><field name=\"001\"></field><field name=\"200\"><sf "
         u"name=\"a\"></sf></field></marc>",
         u"<marc></marc>"},
        {u"<marc><header>L</header><field name=\"200\"><sf name=\"a\"></sf><sf "
         u"name=\"b\">x</sf></field><field name=\"300\"><sf name=\"a\"></sf></field></marc>",
         u"<marc><header>L</header><field name=\"200\"><sf name=\"b\">x</sf></field></marc>"},
    };
    for (const auto& c : cases) {
        TParse t;
        t.SetText(c.text);
        t.Prune();
        EXPECT_EQ(t.GetXml(), c.xml);
    }
    // An empty leaf root goes too.
    TParse leaf;
    leaf.SetText(u"<marc></marc>");
    leaf.Prune();
    EXPECT_EQ(leaf.NodeCount(), 0);
}

TEST(ParseTest, DeepNestingIsReadWithoutRecursion) {
    constexpr int kDepth = 1000;
    // Each level needs its own name: an element ends at the first end tag of its name, so with one
    // shared name the outermost element would close at the innermost end tag.
    std::u16string text;
    for (int i = 0; i < kDepth; ++i)
        text += U("<e" + std::to_string(i) + ">");
    text += u"x";
    for (int i = kDepth - 1; i >= 0; --i)
        text += U("</e" + std::to_string(i) + ">");
    TParse t;
    t.SetText(text);
    ASSERT_EQ(t.NodeCount(), kDepth);
    EXPECT_EQ(t.GetNode(kDepth - 1).Text, u"x");
    EXPECT_EQ(t.GetNode(kDepth - 1).ParentId, t.GetNode(kDepth - 2).Id);
}

// The reading rules written out the plain way: copies of the rest of the
// text, recursion, sibling counts over the whole node list. The reader under
// test finds the same nodes with resumable searches and an end-tag index; on
// every input the two must agree node for node.
class PlainReader {
public:
    // The first opening and the first closing bracket decide whether there is a root: in a>b<c the
    // > at 1 comes before the < at 3, so the result is empty. The node list and the id counter
    // start afresh, so one reader can serve many texts.
    std::vector<TRecordField> Read(std::u16string_view src) {
        nodes_.clear();
        nextId_ = 1;
        const size_t lt = src.find(u'<');
        const size_t gt = src.find(u'>');
        if (lt == npos || gt == npos || gt < lt)
            return nodes_;
        TRecordField root;
        root.Id = 0;
        root.Path = u"//Root";
        root.Tag = TParse::GetTagName(src.substr(lt + 1, gt - lt - 1));
        const size_t e = src.find(u"</" + root.Tag + u">");
        const std::u16string content(e != npos && e > gt ? src.substr(gt + 1, e - gt - 1) : u"");
        int32_t parent = -1;
        if (TParse::HasElements(content)) {
            root.HasChildren = true;
            parent = 0;
        } else {
            root.Text = content;
        }
        // The parent goes into the list before its children are read, because ParseElement takes
        // the parent's path from there.
        nodes_.push_back(root);
        for (size_t offset = 0; offset < content.size();)
            offset = ParseElement(content, offset, parent);
        return nodes_;
    }

private:
    static constexpr auto npos = std::u16string_view::npos;

    // Reads at most one element with its descendants and returns the offset to go on from. That
    // offset is greater than the one passed in on every way out, which is what ends the calling
    // loops.
    size_t ParseElement(const std::u16string& text, size_t offset, int32_t parent) {
        const std::u16string rest = text.substr(offset);
        const size_t lt = rest.find(u'<');
        if (lt == npos)
            return text.size();
        // Moves on by one character, not past the whole end tag. For </x> followed by a field,
        // offset 0 gives 1; from there the > comes before the next <, so the step is three
        // characters, to 4, where the field starts.
        if (lt + 1 < rest.size() && rest[lt + 1] == u'/')
            return offset + 1;
        const size_t gt = rest.find(u'>');
        if (gt == npos || gt < lt)
            return offset + 3;
        const std::u16string startTag = rest.substr(lt + 1, gt - lt - 1);
        TRecordField node;
        node.Id = nextId_++;
        node.ParentId = parent;
        node.Tag = TParse::GetTagName(startTag);
        node.Name = TParse::GetAttribute(startTag, u"name");
        node.Indicator = TParse::GetAttribute(startTag, u"indicator");
        // Counts the siblings of the same name read so far, so the first one gets 1.
        int k = 1;
        std::u16string parentPath;
        for (const auto& n : nodes_) {
            if (n.ParentId == parent && n.Name == node.Name)
                ++k;
            if (n.Id == parent)
                parentPath = n.Path;
        }
        node.Path = parentPath + u"/" + node.Name + u"{" + U(std::to_string(k)) + u"}";
        // The search covers the start tag too: in <a </a> the end tag is found at 3, before the >
        // at 6, so the element has no content and reading goes on at 7.
        const size_t e = rest.find(u"</" + node.Tag + u">");
        const std::u16string content = e != npos && e > gt ? rest.substr(gt + 1, e - gt - 1) : u"";
        // The tag's length plus 3 is the length of its end tag. Without an end tag the step is
        // that length from the offset itself: for <f>abc<field the next offset is 4, inside abc,
        // and the field is then read as a sibling of f, not as its child.
        const size_t result = offset + (e == npos ? 0 : e) + node.Tag.size() + 3;
        if (TParse::HasElements(content)) {
            node.HasChildren = true;
            nodes_.push_back(node);
            for (size_t o = 0; o < content.size();)
                o = ParseElement(content, o, node.Id);
        } else {
            node.Text = content;
            nodes_.push_back(node);
        }
        return result;
    }

    std::vector<TRecordField> nodes_;
    int32_t nextId_ = 1;
};

TEST(ParseTest, ReaderAgreesWithThePlainRulesOnRandomText) {
    // Fragments of record text, so that random joins give nested, repeated,
    // unclosed and stray elements with and without attributes.
    const std::vector<std::u16string> pieces = {u"<marc>",
                                                u"</marc>",
                                                u"<field name=\"200\">",
                                                u"<field name=\"001\">",
                                                u"<field name=\"200\" indicator=\"1\x11\">",
                                                u"</field>",
                                                u"<sf name=\"a\">",
                                                u"<sf name=\"a",
                                                u"</sf>",
                                                u"<sf>",
                                                u"<header>",
                                                u"</header>",
                                                u"<",
                                                u">",
                                                u"/",
                                                u"</",
                                                u"x",
                                                u"\x11",
                                                u" ",
                                                u"\"",
                                                u"<a",
                                                u"</a>",
                                                u"<a>",
                                                u"</x>"};
    // The seed is fixed, but the standard leaves the results of uniform_int_distribution to the
    // library, so another library may test other texts.
    std::mt19937 gen(4711);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> len(0, 40);
    PlainReader plain;
    for (int round = 0; round < 4000; ++round) {
        std::u16string text;
        for (int i = len(gen); i > 0; --i)
            text += pieces[pick(gen)];
        TParse t;
        t.SetText(text);
        ASSERT_EQ(t.Nodes(), plain.Read(text)) << Utf8(text);
    }
}

TEST(ParseTest, RandomInputAlwaysTerminates) {
    // Text made of the grammar's own characters, so the scanner's odd paths
    // (stray tags, missing ends, quotes) are all reached.
    const std::u16string alphabet = u"<<>>//\"= afimnr\x11";
    std::mt19937 gen(12345);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> len(0, 300);
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const int n = len(gen);
        for (int i = 0; i < n; ++i)
            text.push_back(alphabet[pick(gen)]);
        TParse t;
        t.SetText(text);
        // A loose upper bound, one node for each character and one for the root; a scanner that
        // made nodes without moving forward would soon pass it.
        ASSERT_LE(t.NodeCount(), n + 1);
        (void)t.GetXml();
        t.Prune();
    }
}

}  // namespace
}  // namespace core
