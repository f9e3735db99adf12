// The duplicate check's rules without a window: when a catalogue hit stands
// for the ordered book, and how an order file changes folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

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
    core::TModifier m;
    m.LoadTemplate(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml");
    m.BuildColumnsFromTemplate();
    return drovitest::RecordFromValues(m, values);
}

TEST(BookKeyTest, AHitIsTheSameBookOnlyWithTheSameTitleAndPrice) {
    struct Case {
        const char* what;
        std::u16string orderTitle, orderPrice, hitTitle, hitPrice;
        bool same;
    };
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
    for (const std::u16string price : {u"CNY.", u".", u"-.", u"¥.元", u"..."}) {
        const std::u16string record = RecordText({{u"Title", u"T"}, {u"Price", price}});
        EXPECT_THROW(BookKey::OfOrdered(record), PriceError) << cp::ToUtf8(price);
        try {
            StrictPrice(price);
        } catch (const PriceError& e) {
            EXPECT_NE(std::string(e.what()).find(cp::ToUtf8(price)), std::string::npos);
        }
    }
    // Everything else reads as the record core reads it.
    const std::pair<std::u16string, double> numbers[] = {
        {u"", 0}, {u"CNY", 0}, {u"-", 0}, {u"CNY.5", 0.5}, {u"CNY25.", 25}, {u"1.2.3", 1.23},
    };
    for (const auto& [price, value] : numbers)
        EXPECT_EQ(StrictPrice(price), value) << cp::ToUtf8(price);
}

TEST(StatusWordTest, OnlyACheckedRecordGetsAWord) {
    EXPECT_EQ(StatusWord(Verdict::NoDuplicate), u"已查重");
    EXPECT_EQ(StatusWord(Verdict::Suspected), u"疑似重复");
    EXPECT_TRUE(StatusWord(Verdict::NotChecked).empty());
}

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
    const Transfer t = TransferOrder(order_, target_, true);
    EXPECT_EQ(t.Result, TransferResult::Done);
    EXPECT_FALSE(fs::exists(order_));
    EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the order");
}

TEST_F(TransferTest, ACopyKeepsTheSource) {
    EXPECT_EQ(TransferOrder(order_, target_, false).Result, TransferResult::Done);
    EXPECT_EQ(testing::ReadFile(order_), "the order");
    EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the order");
}

TEST_F(TransferTest, AnOrderOfTheSameNameInTheTargetIsNeverReplaced) {
    testing::WriteFile(target_ / "order.mdb", "the older order");
    for (const bool move : {true, false}) {
        EXPECT_EQ(TransferOrder(order_, target_, move).Result, TransferResult::TargetExists);
        EXPECT_EQ(testing::ReadFile(order_), "the order");
        EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the older order");
    }
}

TEST_F(TransferTest, ASourceThatCannotBeDeletedIsKeptBesideItsCopy) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root deletes from a read-only folder";
    ::chmod(order_.parent_path().c_str(), 0500);
    const Transfer t = TransferOrder(order_, target_, true);
    ::chmod(order_.parent_path().c_str(), 0700);
    EXPECT_EQ(t.Result, TransferResult::SourceKept);
    EXPECT_EQ(testing::ReadFile(order_), "the order");
    EXPECT_EQ(testing::ReadFile(target_ / "order.mdb"), "the order");
}

TEST_F(TransferTest, AMissingSourceIsAFailedCopy) {
    fs::remove(order_);
    const Transfer t = TransferOrder(order_, target_, true);
    EXPECT_EQ(t.Result, TransferResult::CopyFailed);
    EXPECT_TRUE(t.Error);
    EXPECT_FALSE(fs::exists(target_ / "order.mdb"));
}

}  // namespace
}  // namespace drovi
