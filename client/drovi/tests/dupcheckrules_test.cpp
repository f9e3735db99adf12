// The duplicate check's rules without a window: when a catalogue hit stands
// for the ordered book, and how an order file changes folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <tuple>

#include "client/core/modifier.h"
#include "client/drovi/dupcheck.h"
#include "orderfixture.h"
#include "platform/codepage.h"
#include "testsupport.h"

namespace drovi {
namespace {

namespace fs = std::filesystem;
namespace cp = platform::codepage;

// A record text as the order store builds it from row values; an empty
// value leaves its subfield out.
std::u16string RecordText(const std::map<std::u16string, std::u16string>& values) {
    // The column names used as keys, such as Title and Price, come from the template, so it is
    // loaded and its columns are built before the values are turned into a record. The path starts
    // at the source tree, which makes the result independent of the working directory.
    core::TModifier m;
    m.LoadTemplate(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml");
    m.BuildColumnsFromTemplate();
    return drovitest::RecordFromValues(m, values);
}

// Each side goes through a whole record text, so a row checks the reading of title and price as
// well as the comparison. The order side uses OfOrdered, which throws on a price like ".", while
// the hit side uses Of, which takes the same price as 0.
TEST(BookKeyTest, AHitIsTheSameBookOnlyWithTheSameTitleAndPrice) {
    struct Case {
        const char* what;
        std::u16string orderTitle, orderPrice, hitTitle, hitPrice;
        bool same;
    };
    // Prices compare as numbers and titles as exact text: "CNY25.00" and "25" both read as 25 and
    // match, while "Java" and "java" do not. A missing price counts as 0, so it equals "0.00" and
    // also a hit's lone point.
    const Case cases[] = {
        {"same title, price with currency", u"数据库原理", u"CNY25.00", u"数据库原理", u"25", true},
        {"25.00 against 25", u"Java Basics", u"25.00", u"Java Basics", u"25", true},
        {"neither price given", u"Java Basics", u"", u"Java Basics", u"", true},
        {"no price against 0.00", u"Java Basics", u"", u"Java Basics", u"0.00", true},
        {"title differs in letter case", u"Java Basics", u"25", u"java basics", u"25", false},
        {"other price", u"数据库原理", u"25", u"数据库原理", u"25.5", false},
        {"hit's price of a point only", u"Java Basics", u"", u"Java Basics", u".", true},
        {"record without a title", u"", u"25", u"Java Basics", u"25", false},
    };
    for (const Case& c : cases) {
        const BookKey ordered =
            BookKey::OfOrdered(RecordText({{u"Title", c.orderTitle}, {u"Price", c.orderPrice}}));
        // Hits come from the gateway behind its record marker.
        const BookKey hit =
            BookKey::Of(u"FFFFFFFF" + RecordText({{u"Title", c.hitTitle}, {u"Price", c.hitPrice}}));
        EXPECT_EQ(ordered == hit, c.same) << c.what;
    }
}

TEST(BookKeyTest, AnOrderedPriceOfAPointWithoutADigitIsNoNumber) {
    // What these have in common is a point with no digit anywhere. Without the point, "CNY" and
    // "-" are accepted below and read as 0.
    for (const std::u16string price : {u"CNY.", u".", u"-.", u"¥.元", u"..."}) {
        const std::u16string record = RecordText({{u"Title", u"T"}, {u"Price", price}});
        EXPECT_THROW(BookKey::OfOrdered(record), PriceError) << cp::ToUtf8(price);
        try {
            StrictPrice(price);
        } catch (const PriceError& e) {
            // The error text must quote the price as it stands in the record, so the user can find
            // the row that caused it.
            EXPECT_NE(std::string(e.what()).find(cp::ToUtf8(price)), std::string::npos);
        }
    }
    // Everything else reads as the record core reads it.
    const std::pair<std::u16string, double> numbers[] = {
        {u"", 0}, {u"CNY", 0}, {u"-", 0}, {u"CNY.5", 0.5}, {u"CNY25.", 25}, {u"1.2.3", 1.23},
    };
    // Text around the number is dropped, and so are points after the first: "1.2.3" reads as 1.23.
    // The comparison is exact, so the parse must give the very double that the literal gives.
    for (const auto& [price, value] : numbers)
        EXPECT_EQ(StrictPrice(price), value) << cp::ToUtf8(price);
}

// A diagnostic in place of the hits is named as the server sent it; only one
// about the record syntax sends the user to marvo.ini's Syntax.
TEST(FinishedTextTest, NamesTheServersDiagnosticAndTheSyntaxThatAskedForIt) {
    struct Case {
        const char* what;
        workbench::ZoomDiagnostic diagnostic;
        std::vector<std::u16string_view> said;
        std::vector<std::u16string_view> unsaid;
    };
    // Set and number together decide whether the syntax advice appears: 238 counts under Bib-1 but
    // not under the srw set, and 239 counts with no set named. The last field is the syntax that
    // was requested; when it is empty, the text says that none is set and offers both choices
    // instead of quoting a Syntax= line.
    const std::vector<Case> cases = {
        {"syntax asked for",
         {u"Bib-1", 238, u"Record not available in requested syntax", u"", u"unimarc"},
         {u"“Bib-1 238 Record not available in requested syntax”", u"Syntax=unimarc", u"marvo.ini",
          u"usmarc"},
         {}},
        {"no syntax asked for",
         {u"", 239, u"Record syntax not supported", u"", u""},
         {u"“239 Record syntax not supported”", u"没有设置 Syntax", u"usmarc 或 unimarc"},
         {u"Syntax="}},
        {"no data in the syntax asked for",
         {u"Bib-1", 227, u"No data available in requested record syntax", u"", u"usmarc"},
         {u"“Bib-1 227 No data available in requested record syntax”", u"Syntax=usmarc",
          u"marvo.ini"},
         {}},
        {"another diagnostic",
         {u"Bib-1", 14, u"System error in presenting records", u"disk", u"usmarc"},
         {u"“Bib-1 14 System error in presenting records（disk）”"},
         {u"marvo.ini", u"Syntax"}},
        {"another set's 238",
         {u"info:srw/diagnostic/1", 238, u"", u"", u"usmarc"},
         {u"“info:srw/diagnostic/1 238”"},
         {u"marvo.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string text = FinishedText(3, {}, c.diagnostic);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the count of unchecked records comes before the diagnostic.
        EXPECT_EQ(text.rfind(u"查重操作完毕！\n3 条记录未能查重", 0), 0u);
        for (const std::u16string_view part : c.said)
            EXPECT_NE(text.find(part), std::u16string::npos) << cp::ToUtf8(part);
        for (const std::u16string_view part : c.unsaid)
            EXPECT_EQ(text.find(part), std::u16string::npos) << cp::ToUtf8(part);
    }
    // With no record left unchecked, the text is the bare closing sentence, with no count line
    // after it.
    EXPECT_EQ(FinishedText(0), u"查重操作完毕！");
}

TEST(StatusWordTest, OnlyACheckedRecordGetsAWord) {
    EXPECT_EQ(StatusWord(Verdict::NoDuplicate), u"已查重");
    EXPECT_EQ(StatusWord(Verdict::Suspected), u"疑似重复");
    // An empty word keeps a record that was never looked up from being shown as checked.
    EXPECT_TRUE(StatusWord(Verdict::NotChecked).empty());
}

// Each test gets a new temporary folder with one order in the download folder. SetUp only names
// the target folder and does not create it, so a transfer into it has to make the missing levels
// itself.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        order_ = folder_.path() / "Main/已下载/Shop/order.mdb";
        testing::WriteFile(order_, "the order");
        target_ = folder_.path() / "Main/已查重/Shop";
    }
    testing::TempAppFolder folder_{false};
    fs::path order_;
    fs::path target_;
};

TEST_F(TransferTest, AMoveMakesTheProviderFolderAndDeletesTheSourceAfterTheCopy) {
    const Transfer t = TransferOrder(order_, target_, TransferKind::File);
    EXPECT_EQ(t.Result, TransferResult::Done);
    EXPECT_FALSE(fs::exists(order_));
    EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the order");
}

TEST_F(TransferTest, ACopyKeepsTheSource) {
    EXPECT_EQ(TransferOrder(order_, target_, TransferKind::Copy).Result, TransferResult::Done);
    EXPECT_EQ(testing::ReadFile(order_), "the order");
    EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the order");
}

TEST_F(TransferTest, AnOrderOfTheSameNameInTheTargetIsNeverReplaced) {
    testing::WriteFile(target_ / "order.mdb", "the older order");
    // A refusal changes neither file, so all three kinds can run against the same pair. Both
    // contents are read after each kind, because a lost source or an overwritten target would
    // otherwise go unnoticed.
    for (const TransferKind kind : {TransferKind::File, TransferKind::Move, TransferKind::Copy}) {
        EXPECT_EQ(TransferOrder(order_, target_, kind).Result, TransferResult::TargetExists);
        EXPECT_EQ(testing::ReadFile(order_), "the order");
        EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the older order");
    }
}

// Filed, an order whose source cannot be deleted is kept beside its copy; a
// move leaves it where it was and nowhere else.
TEST_F(TransferTest, ASourceThatCannotBeDeletedIsKeptBesideItsCopyOnlyWhenFiled) {
    // Root ignores folder permissions, so the deletion would succeed and the case under test would
    // not arise.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root deletes from a read-only folder";
    for (const auto& [kind, result, copied] :
         {std::tuple{TransferKind::File, TransferResult::SourceKept, true},
          std::tuple{TransferKind::Move, TransferResult::CopyFailed, false}}) {
        ::chmod(order_.parent_path().c_str(), 0500);
        // With mode 0500 the order can still be read but not unlinked, since deleting a file needs
        // write permission on its folder. The mode is restored before the checks, so the temporary
        // folder can be cleaned up whatever they find.
        const Transfer t = TransferOrder(order_, target_, kind);
        ::chmod(order_.parent_path().c_str(), 0700);
        EXPECT_EQ(t.Result, result);
        EXPECT_EQ(testing::ReadFile(order_), "the order");
        EXPECT_EQ(fs::exists(target_ / "order.mdb"), copied);
        // A copy left by the first round would make the second end in TargetExists. Removing a
        // file that is not there is no error.
        fs::remove(target_ / "order.mdb");
    }
}

// The check's move killed at any moment: the order is whole in exactly one
// of the two folders, and nothing else is there.
TEST_F(TransferTest, AMoveKilledAtAnyMomentLeavesTheOrderWholeInOneFolder) {
    std::string content(8 << 20, '\0');
    // The bytes vary with their position, so a truncated or zero-filled copy differs from the
    // original. Byte 1, for example, is 2654435761 >> 13 = 324027, whose low eight bits are 187.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    const fs::path moved = target_ / "order.mdb";
    testing::WriteFile(order_, content);
    const auto start = std::chrono::steady_clock::now();
    // This undisturbed run shows that the move succeeds and gives the time over which the kills
    // are spread. It also creates the target folder, which the listing in each round needs.
    ASSERT_EQ(TransferOrder(order_, target_, TransferKind::File).Result, TransferResult::Done);
    // At least as long as a copy would take: the kills are spread over it.
    const auto span = std::max<std::chrono::steady_clock::duration>(
        std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    fs::remove(moved);

    constexpr int kRounds = 15;
    // The delay grows by a fifteenth of the span per round. With a span of 50 ms, round 0 kills at
    // once, round 3 after 10 ms and round 14 after about 47 ms.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A round in which the move finished has taken the source away, so it is written anew each
        // time.
        testing::WriteFile(order_, content);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which runs no destructors or exit handlers; a normal
        // exit could delete the temporary folder the parent is still using.
        if (child == 0)
            ::_exit(TransferOrder(order_, target_, TransferKind::File).Result ==
                            TransferResult::Done
                        ? 0
                        : 1);
        std::this_thread::sleep_for(span * round / kRounds);
        ::kill(child, SIGKILL);
        int status = 0;
        // The kill takes effect asynchronously, so the folders are listed only once the child is
        // gone. Its status is not examined: a child that finished before the signal is as valid an
        // outcome as one that was killed.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        std::vector<fs::path> files;
        for (const fs::path& dir : {order_.parent_path(), target_}) {
            for (const auto& e : fs::directory_iterator(dir))
                files.push_back(e.path());
        }
        // A partial or temporary file left in either folder would raise the count to two, and a
        // lost order would lower it to zero.
        ASSERT_EQ(files.size(), 1u) << files.front() << " " << files.back();
        EXPECT_TRUE(files[0] == order_ || files[0] == moved) << files[0];
        // Comparing to a bool keeps a failure from printing both 8 MiB strings.
        EXPECT_EQ(testing::ReadFile(files[0]) == content, true);
        fs::remove(moved);
    }
}

TEST_F(TransferTest, AMissingSourceIsAFailedCopy) {
    fs::remove(order_);
    const Transfer t = TransferOrder(order_, target_, TransferKind::File);
    EXPECT_EQ(t.Result, TransferResult::CopyFailed);
    EXPECT_TRUE(t.Error);
    EXPECT_FALSE(fs::exists(target_ / "order.mdb"));
    // The user reads the cause in Chinese.
    testing::PromptLog prompts;
    ReportTransfer(t, order_, QStringLiteral("已查重"), QStringLiteral("删除文件失败"));
    // Exactly one prompt is expected, and it does not say that the order is still in place,
    // because the source is gone.
    EXPECT_EQ(prompts.Texts(), std::vector<QString>{QStringLiteral(
                                   "订单 order.mdb 无法复制到“已查重”：没有那个文件或目录")});
}

TEST_F(TransferTest, AnOrderThatCannotBeFiledIsNamedWhereItStays) {
    // A file where the category's folder should be: no folder can be made.
    testing::WriteFile(target_.parent_path(), "not a folder");
    // The target's parent is now a plain file, so creating the provider folder beneath it fails
    // with the system's "not a directory" error, whose Chinese wording the prompt repeats.
    const Transfer t = TransferOrder(order_, target_, TransferKind::File);
    EXPECT_EQ(t.Result, TransferResult::CopyFailed);
    testing::PromptLog prompts;
    ReportTransfer(t, order_, QStringLiteral("已查重"), QStringLiteral("删除文件失败"));
    // Here the source still exists, so the prompt adds its full path after the cause.
    EXPECT_EQ(prompts.Texts(),
              std::vector<QString>{QStringLiteral("订单 order.mdb 无法复制到“已查重”：不是目录。"
                                                  "订单仍在原处：\n%1")
                                       .arg(QString::fromStdString(order_.string()))});
    EXPECT_EQ(testing::ReadFile(order_), "the order");
}

}  // namespace
}  // namespace drovi
