/*
 * Pins down TMoon, which parses XML text into a flat list of nodes in document order, reached by
 * index, id or path, and prints that list back in one fixed layout. Attributes stay in their
 * escaped text form and are decoded when looked up, while node text is decoded by the parser.
 * Edits go through a selected node or a path, and Save writes to the name given to the last load.
 * The expected strings are exact, so a change to the parser's tolerance or to the printer shows up
 * here. Some tests run xmllint as an independent reader.
 */
#include "client/workbench/settings/moon.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "platform/codepage.h"
#include "platform/tests/temp_dir.h"

namespace fs = std::filesystem;
namespace cp = platform::codepage;
using drovi::TMoon;
using drovi::moon::TRecordField;
using platform::testing::ReadBytes;
using platform::testing::TempDir;
using platform::testing::WriteBytes;

namespace {

std::string Narrow(std::u16string_view s) {
    return cp::ToUtf8(s);
}

// One line per node: path|attributes|text|+ for a container.
std::string Describe(const TMoon& doc) {
    std::string out;
    for (int i = 0; i < doc.Count(); ++i) {
        const TRecordField n = doc.GetNodeByIndex(i);
        // Text appears decoded and attributes as stored, with their entities. For example //a|||+
        // is a container with neither attributes nor text, and //a/b{1}||x is a leaf holding x.
        out += Narrow(n.Path) + "|" + Narrow(n.Attributes) + "|" + Narrow(n.Text) +
               (n.HasChildren ? "|+" : "") + "\n";
    }
    return out;
}

// The flag true puts the byte-order mark FF FE in front, as in a saved file.
std::string Utf16File(std::u16string_view text) {
    return cp::EncodeUtf16Le(text, true);
}

TEST(MoonParse, GrammarCases) {
    // Malformed input gives nodes, not errors. An element ends at the first end tag of its own
    // name: in <a><b><b>x</b></b></a> the outer b holds only <b>x, so the inner b has no end and
    // becomes an empty leaf. A root without an end tag likewise loses its children. Siblings are
    // numbered per name from 1, the root has no number, and loose text beside child elements is
    // dropped. Entities are decoded once, so &amp;lt; gives &lt;, and unknown or impossible ones
    // stay as written.
    struct Case {
        const char* name;
        const char16_t* text;
        const char* nodes;
    } cases[] = {
        {"empty", u"", ""},
        {"no markup", u"just text", ""},
        {"root then child at once", u"<Config><Homepage>h</Homepage></Config>",
         "//Config|||+\n//Config/Homepage{1}||h\n"},
        {"declaration first", u"<?xml version=\"1.0\"?><Config><Homepage>h</Homepage></Config>",
         "//Config|||+\n//Config/Homepage{1}||h\n"},
        {"self-closing leaves",
         u"<Config>\r\n  <Homepage/>\r\n  <ZServer RemoteHost=\"h\" Port=\"210\"/>\r\n</Config>",
         "//Config|||+\n//Config/Homepage{1}||\n//Config/ZServer{1}|RemoteHost=\"h\" "
         "Port=\"210\"|\n"},
        {"sibling numbers",
         u"<Config><ZServer a=\"1\"/><Other/><ZServer a=\"2\"></ZServer></Config>",
         "//Config|||+\n//Config/ZServer{1}|a=\"1\"|\n//Config/Other{1}||\n"
         "//Config/ZServer{2}|a=\"2\"|\n"},
        {"own tag ends early", u"<a><b><b>x</b></b></a>",
         "//a|||+\n//a/b{1}|||+\n//a/b{1}/b{1}||\n"},
        {"leaf text kept whole", u"<a><b> two\r\n lines </b>ignored<c>3</c>tail</a>",
         "//a|||+\n//a/b{1}|| two\r\n lines \n//a/c{1}||3\n"},
        {"entities in one pass", u"<a><b>&amp;lt; &#65;&#x4E66; &bogus; & &#0; &#xD800;</b></a>",
         "//a|||+\n//a/b{1}||&lt; A\xE4\xB9\xA6 &bogus; & &#0; &#xD800;\n"},
        {"missing end tag", u"<a><b><c>1</c></a>", "//a|||+\n//a/b{1}||\n//a/c{1}||1\n"},
        {"comments and instructions skipped",
         u"<?xml version=\"1.0\"?><!-- c --><!DOCTYPE x><Config><!-- <X>y</X> --><?pi x?>"
         u"<A>1</A></Config>",
         "//Config|||+\n//Config/A{1}||1\n"},
        {"leaf root", u"<Config>v &gt; w</Config>", "//Config||v > w\n"},
        {"root without end tag", u"<Config><A>1</A>", "//Config||\n"},
        {"self-closing root", u"<Config a=\"1\"/>", "//Config|a=\"1\"|\n"},
        {"stray end tags", u"<a></x><b>1</b></a>", "//a|||+\n//a/b{1}||1\n"},
        {"tab after tag", u"<a><b\tk=\"v\">1</b></a>", "//a|||+\n//a/b{1}|k=\"v\"|1\n"},
    };
    for (const auto& c : cases) {
        TMoon doc;
        doc.SetXml(c.text);
        EXPECT_EQ(Describe(doc), c.nodes) << c.name;
    }
}

// Nested(2) gives <t0><t1>x</t1></t0>. The names must differ per level, because an element ends at
// the first end tag of its own name and equal names would break the nesting.
std::u16string Nested(int depth) {
    std::u16string text;
    for (int i = 0; i < depth; ++i)
        text += u"<t" + cp::Widen(std::to_string(i)) + u">";
    text += u"x";
    for (int i = depth - 1; i >= 0; --i)
        text += u"</t" + cp::Widen(std::to_string(i)) + u">";
    return text;
}

TEST(MoonParse, DeepDocumentsAreReadWithoutRecursionAndBounded) {
    constexpr int kDepth = 2000;
    TMoon doc;
    doc.SetXml(Nested(kDepth));
    ASSERT_EQ(doc.Count(), kDepth);
    EXPECT_EQ(doc.GetNodeByIndex(kDepth - 1).Text, u"x");
    EXPECT_EQ(doc.GetNodeByIndex(0).Id, 0);
    for (int i = 1; i < kDepth; ++i) {
        // Each node's parent is the one just before it, so the list is a single chain; ASSERT
        // stops at the first break instead of reporting thousands.
        ASSERT_EQ(doc.GetNodeByIndex(i).ParentId, doc.GetNodeByIndex(i - 1).Id);
    }
    // Printing has to cope with the same depth as parsing.
    EXPECT_FALSE(doc.GetXml().empty());

    // Paths repeat every ancestor: a very deep document stops at a budget
    // instead of taking memory quadratic in its size.
    doc.SetXml(Nested(30000));
    // The limit itself is not fixed here, only that it lies above 2000 nodes and below 30000.
    EXPECT_GT(doc.Count(), kDepth);
    EXPECT_LT(doc.Count(), 30000);
}

TEST(MoonPaths, NormalisedAndCaseInsensitive) {
    // Missing leading slashes are added and a missing number means {1}, except for the root, which
    // gets none. An empty segment, as in //a//c, stays empty and unnumbered.
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"//Config/ZServer", u"//Config/ZServer{1}"},
        {u"Config/ZServer", u"//Config/ZServer{1}"},
        {u"//Config/ZServer{2}", u"//Config/ZServer{2}"},
        {u"//Config", u"//Config"},
        {u"//", u"//"},
        {u"//a/b/c", u"//a/b{1}/c{1}"},
        {u"//a//c", u"//a//c{1}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TMoon::NormalizePath(c.in), c.out);

    TMoon doc;
    doc.SetXml(
        u"<Config><ZServer Port=\"1\"/><ZServer Port=\"2\"/><Homepage>h</Homepage></Config>");
    // Index 0 is the root, so the first ZServer is 1.
    EXPECT_EQ(doc.IndexOfPath(u"//Config/ZServer"), 1);
    EXPECT_EQ(doc.IndexOfPath(u"//CONFIG/zserver{2}"), 2);
    EXPECT_EQ(doc.GetAttribute(u"config/ZSERVER{2}", u"Port"), u"2");
    EXPECT_EQ(doc.IndexOfPath(u"//Config/ZServer{3}"), -1);
    // A path or index that matches nothing gives a default record, so callers can read its fields
    // without a check.
    EXPECT_EQ(doc.GetNode(u"//Nothing"), TRecordField{});
    EXPECT_EQ(doc.GetText(u"//config/homepage"), u"h");
    EXPECT_EQ(doc.GetNodeById(doc.GetNode(u"//Config/Homepage").Id).Text, u"h");
    EXPECT_EQ(doc.GetNodeByIndex(-1), TRecordField{});
    EXPECT_EQ(doc.GetNodeByIndex(doc.Count()), TRecordField{});

    // The old entry shows that the list is replaced, not appended to.
    std::vector<std::u16string> children{u"stale"};
    ASSERT_TRUE(doc.GetChildPaths(u"//Config", children));
    EXPECT_EQ(children, (std::vector<std::u16string>{u"//Config/ZServer{1}", u"//Config/ZServer{2}",
                                                     u"//Config/Homepage{1}"}));
    // The path // stands for the document, whose only child is the root.
    ASSERT_TRUE(doc.GetChildPaths(u"//", children));
    EXPECT_EQ(children, std::vector<std::u16string>{u"//Config"});
    // A failed lookup also empties the list, so results of the call before cannot be mistaken for
    // an answer.
    EXPECT_FALSE(doc.GetChildPaths(u"//Config/None", children));
    EXPECT_TRUE(children.empty());
}

TEST(MoonAttributes, LookupMatchesWholeNames) {
    // LoginUser stands before User so that a plain search for User=" would stop at the wrong
    // attribute. Open has no closing quote and therefore counts as having no value.
    const std::u16string attrs =
        u"LoginUser=\"wrong\" User=\"a&amp;b &quot;c&quot;\" Port=\"210\" Open=\"x";
    struct Case {
        const char16_t* name;
        const char16_t* value;
    } cases[] = {
        {u"User", u"a&b \"c\""},
        {u"LoginUser", u"wrong"},
        {u"Port", u"210"},
        {u"port", u""},
        {u"Open", u""},
        {u"ser", u""},
        {u"", u""},
    };
    // Attribute names are case-sensitive, unlike paths: port finds nothing although Port is there.
    // A missing name and an empty value both give an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(TMoon::AttributeValue(attrs, c.name), c.value);
}

TEST(MoonAttributes, SetAttributeAppendsReplacesAndRespectsLocks) {
    TMoon doc;
    doc.SetXml(u"<Config><Homepage/><ZServer LoginUser=\"x\" Port=\"1\"/></Config>");
    // SetAttribute has no path of its own; it changes the node selected last.
    doc.SelectNode(u"//Config/ZServer");
    doc.SetAttribute(u"User", u"u1");   // not confused with LoginUser: appended
    doc.SetAttribute(u"Port", u"210");  // replaced in place
    doc.SetAttribute(u"User", u"<&\">");
    // Port keeps its place when replaced, and the second User value replaces the first. The
    // special characters are stored as entities, since a raw quote would end the value early.
    EXPECT_EQ(doc.GetNode(u"//Config/ZServer").Attributes,
              u"LoginUser=\"x\" Port=\"210\" User=\"&lt;&amp;&quot;&gt;\"");
    // The selected record has to follow the edit, or it would go on showing the old attributes.
    EXPECT_EQ(doc.Selected().Attributes, doc.GetNode(u"//Config/ZServer").Attributes);
    EXPECT_EQ(doc.GetAttribute(u"//Config/ZServer", u"User"), u"<&\">");

    doc.SelectNode(u"//Config/Homepage");
    doc.SetAttribute(u"Mode", u"m");
    // The separating space is added even when there was no attribute before, so the text starts
    // with one.
    EXPECT_EQ(doc.GetNode(u"//Config/Homepage").Attributes, u" Mode=\"m\"");

    doc.SelectNode(u"//Config");
    doc.SelectNode(u"Homepage");  // relative to the selected node
    EXPECT_EQ(doc.Selected().Path, u"//Config/Homepage{1}");

    // Edits of a locked node are dropped silently, by selection and by path alike; reading still
    // works.
    doc.SetLocked(u"//Config/Homepage", true);
    doc.SelectNode(u"//Config/Homepage");
    doc.SetAttribute(u"Mode", u"changed");
    doc.SetText(u"//Config/Homepage", u"changed");
    EXPECT_EQ(doc.GetAttribute(u"//Config/Homepage", u"Mode"), u"m");
    EXPECT_EQ(doc.GetText(u"//Config/Homepage"), u"");

    doc.SelectNode(u"//Config/Missing");
    // A failed selection clears the old one; otherwise the next SetAttribute would change
    // Homepage.
    EXPECT_EQ(doc.Selected(), TRecordField{});
    doc.SetAttribute(u"X", u"y");  // nothing to change
    doc.SetText(u"//Config/Missing", u"t");
    doc.SetTextByIndex(99, u"t");
    // Setters do not create nodes: Config, Homepage and ZServer are still the only ones.
    EXPECT_EQ(doc.Count(), 3);
}

// Laid out unlike TMoon's own output, with bare line feeds, no indentation, self-closing leaves
// and three spaces between two attributes, to show what printing normalises and what it keeps.
constexpr char16_t kSample[] =
    u"<?xml version=\"1.0\"?>\n<Config>\n<Homepage>about:blank</Homepage>\n"
    u"<Section name=\"s\"><Item>1</Item><Deep><Leaf k=\"v\"/></Deep></Section>\n"
    u"<ZServer RemoteHost=\"h\"   Port=\"210\"/>\n</Config>\n";

TEST(MoonSave, SavedFileByteForByte) {
    TempDir dir;
    TMoon doc;
    doc.SetXml(kSample);
    doc.SetText(u"//Config/Homepage", u"http://x/?a=1&b=<2>");
    doc.SelectNode(u"//Config/ZServer");
    doc.SetAttribute(u"User", u"\"me\"");
    ASSERT_TRUE(doc.SaveToFile(dir / "Config.xml"));
    // Printing writes its own declaration, CR LF line ends and two spaces of indentation per
    // level, and spells out self-closing leaves as a start and an end tag. The spaces between
    // existing attributes survive because their text is printed as stored. Nothing follows the
    // last end tag.
    const std::u16string expected =
        u"<?xml version=\"1.0\" encoding=\"Unicode\" ?>\r\n"
        u"<Config>\r\n"
        u"  <Homepage>http://x/?a=1&amp;b=&lt;2&gt;</Homepage>\r\n"
        u"  <Section name=\"s\">\r\n"
        u"    <Item>1</Item>\r\n"
        u"    <Deep>\r\n"
        u"      <Leaf k=\"v\"></Leaf>\r\n"
        u"    </Deep>\r\n"
        u"  </Section>\r\n"
        u"  <ZServer RemoteHost=\"h\"   Port=\"210\" User=\"&quot;me&quot;\"></ZServer>\r\n"
        u"</Config>";
    EXPECT_EQ(ReadBytes(dir / "Config.xml"), Utf16File(expected));
    EXPECT_EQ(doc.GetXml(), expected);

    TMoon empty;
    ASSERT_TRUE(empty.SaveToFile(dir / "empty.xml"));
    // Without nodes not even the declaration is written, only the byte-order mark.
    EXPECT_EQ(ReadBytes(dir / "empty.xml"), "\xFF\xFE");
    EXPECT_EQ(empty.GetXml(), u"");
}

TEST(MoonSave, TrickyValuesRoundTripAndXmllintAgrees) {
    TempDir dir;
    const fs::path file = dir / "Config.xml";
    // Contains the four characters &lt; as literal text: they must be written as &amp;lt; and come
    // back as they were, not as a single <.
    const std::u16string text = u"literal &lt; and <tag> & \"quotes\" 'apos' 书";
    const std::u16string attr = u"p&ss\"w<o>rd &amp; 书";
    TMoon doc;
    doc.SetXml(u"<Config><Homepage/><ZServer/></Config>");
    doc.SetText(u"//Config/Homepage", text);
    doc.SelectNode(u"//Config/ZServer");
    doc.SetAttribute(u"Password", attr);
    ASSERT_TRUE(doc.SaveToFile(file));

    TMoon back;
    ASSERT_TRUE(back.LoadFromFile(file));
    EXPECT_EQ(back.GetText(u"//Config/Homepage"), text);
    EXPECT_EQ(back.GetAttribute(u"//Config/ZServer", u"Password"), attr);
    // Printing what was read gives the same text again, so repeated load and save cycles do not
    // pile up escapes.
    EXPECT_EQ(back.GetXml(), doc.GetXml());

    // An independent reader sees the same values.
    const fs::path out = dir / "xpath.txt";
    // The second command runs only if the first finds the file well-formed. The concat joins both
    // values with a bar, so one comparison covers text and attribute.
    const std::string cmd = "xmllint --noout '" + file.string() + "' && xmllint --xpath " +
                            "'concat(/Config/Homepage, \"|\", /Config/ZServer/@Password)' '" +
                            file.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // xmllint prints UTF-8 and ends its output with a line feed.
    EXPECT_EQ(ReadBytes(out), cp::ToUtf8(text + u"|" + attr) + "\n");
}

TEST(MoonLoad, EncodingsOfFiles) {
    TempDir dir;
    // GBK, the system code page.
    WriteBytes(dir / "gbk.xml", cp::ToGbk(u"<Config><Homepage>书目</Homepage></Config>"));
    // UTF-16LE after FF FE, an odd last byte ignored.
    WriteBytes(dir / "u16.xml",
               Utf16File(u"<Config><Homepage>书目</Homepage></Config>") + std::string("\x41", 1));
    // A UTF-8 byte-order mark is not recognised: the bytes are read as GBK.
    WriteBytes(dir / "utf8bom.xml", "\xEF\xBB\xBF<Config><Homepage>abc</Homepage></Config>");
    for (const char* name : {"gbk.xml", "u16.xml"}) {
        TMoon doc;
        ASSERT_TRUE(doc.LoadFromFile(dir / name)) << name;
        EXPECT_EQ(doc.GetText(u"//Config/Homepage"), u"书目") << name;
        EXPECT_EQ(doc.FileName(), dir / name);
    }
    TMoon bom;
    ASSERT_TRUE(bom.LoadFromFile(dir / "utf8bom.xml"));
    // Read as GBK, EF BB forms one character, and BF cannot pair with the < after it, since second
    // bytes start at 40 hex. The tag survives, and the stray text before the root is ignored.
    EXPECT_EQ(bom.GetText(u"//Config/Homepage"), u"abc");
    EXPECT_EQ(bom.Count(), 2);
}

TEST(MoonLoad, FailedLoadKeepsNodesAndFailedSaveIsReported) {
    TempDir dir;
    WriteBytes(dir / "Config.xml", Utf16File(u"<Config><Homepage>old</Homepage></Config>"));
    TMoon doc;
    EXPECT_FALSE(doc.Save()) << "no file name yet";
    ASSERT_TRUE(doc.LoadFromFile(dir / "Config.xml"));
    EXPECT_FALSE(doc.LoadFromFile(dir.path()));  // a folder
    EXPECT_EQ(doc.Count(), 2);
    EXPECT_FALSE(doc.LoadFromFile(dir / "missing.xml"));
    // Even a failed load sets the file name while the nodes of the earlier load stay.
    EXPECT_EQ(doc.FileName(), dir / "missing.xml");
    EXPECT_EQ(doc.GetText(u"//Config/Homepage"), u"old");

    // Save goes to the name of the last load, even a missing file.
    doc.SetText(u"//Config/Homepage", u"new");
    // Writes the old document with its new text to missing.xml; Config.xml keeps the old text,
    // which the end of the test relies on.
    ASSERT_TRUE(doc.Save());
    TMoon again;
    ASSERT_TRUE(again.LoadFromFile(dir / "missing.xml"));
    EXPECT_EQ(again.GetText(u"//Config/Homepage"), u"new");

    EXPECT_FALSE(doc.SaveToFile(""));
    EXPECT_FALSE(doc.SaveToFile(dir / "no" / "such" / "Config.xml"));
    // Files cannot be created in /proc even by root, so this failure does not depend on who runs
    // the test.
    EXPECT_FALSE(doc.SaveToFile("/proc/ostrel-Config.xml"));
    // Root ignores permission bits, so the save would succeed and the check would mean nothing.
    if (::geteuid() != 0) {
        // Overwriting a file in place needs no write permission on its folder, so the expected
        // failure shows that a save has to create an entry there.
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(doc.SaveToFile(dir / "Config.xml"));
        // Permissions go back before anything else, so that the temporary folder can be removed at
        // the end.
        fs::permissions(dir.path(), fs::perms::owner_all);
        TMoon kept;
        ASSERT_TRUE(kept.LoadFromFile(dir / "Config.xml"));
        // The failed save must leave the earlier file whole, neither emptied nor half written.
        EXPECT_EQ(kept.GetText(u"//Config/Homepage"), u"old");
    }
}

}  // namespace
