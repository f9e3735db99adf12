// The main window's layout numbers and start-up choices.
#include "client/drovi/layoutrules.h"

#include <gtest/gtest.h>

namespace drovi {
namespace {

TEST(LayoutRulesTest, TopSplitterDragIsClampedByFormThenMinimumThenClient) {
    struct Case {
        int work, dy, form, client, expected;
    };
    const Case cases[] = {
        {175, 10, 700, 600, 185},    // free move
        {175, -200, 700, 600, 33},   // never below 33
        {175, 500, 700, 600, 562},   // never above client - 38
        {175, 900, 600, 1000, 600},  // limited by the form's height first
        {40, -10, 700, 60, 22},      // client - 38 wins over the minimum in a tiny client
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.work << " " << c.dy);
        EXPECT_EQ(layout::DragWorkHeight(c.work, c.dy, c.form, c.client), c.expected);
    }
}

TEST(LayoutRulesTest, TogglesAndResize) {
    EXPECT_EQ(layout::ToggleLeftWidth(0), 200);
    EXPECT_EQ(layout::ToggleLeftWidth(200), 0);
    EXPECT_EQ(layout::ToggleLeftWidth(150), 0);
    EXPECT_EQ(layout::ToggleWorkHeight(28), 300);
    EXPECT_EQ(layout::ToggleWorkHeight(175), 28);
    // The web button twice in a row comes back to 300.
    const int once = layout::ToggleWebHeight(175, 600);
    EXPECT_EQ(once, 568);
    EXPECT_EQ(layout::ToggleWebHeight(once, 600), 300);
    EXPECT_EQ(layout::ResizeWorkHeight(700, 600), 562);
    EXPECT_EQ(layout::ResizeWorkHeight(300, 600), 300);
    EXPECT_EQ(layout::AddressWidth(500, 40), 454);
}

TEST(StartupRulesTest, BlankOrMissingHomePageBringsTheRecordAreaToFront) {
    EXPECT_EQ(startup::EffectiveHomePage(QString()), QStringLiteral("about:blank"));
    EXPECT_EQ(startup::EffectiveHomePage(QStringLiteral("http://x/")), QStringLiteral("http://x/"));
    EXPECT_TRUE(startup::RecordAreaInFront(QStringLiteral("about:blank")));
    EXPECT_TRUE(startup::RecordAreaInFront(QString()));
    EXPECT_FALSE(startup::RecordAreaInFront(QStringLiteral("http://x/")));
    EXPECT_FALSE(startup::RecordAreaInFront(QStringLiteral("About:Blank ")));
}

}  // namespace
}  // namespace drovi
