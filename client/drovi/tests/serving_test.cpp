// Record serving through the window's button: zoomsh, a Z39.50 client of its
// own, searches and fetches the served order's records.
#include <QPlainTextEdit>
#include <QProcess>
#include <QToolButton>

#include "client/drovi/serving.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "commandwindow.h"
#include "zebracatalogue.h"

namespace drovi {
namespace {

using testing::SpinUntil;

class ServingTest : public testing::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        port_ = drovitest::FreeLoopbackPort();
        // An unanswered fetch fails after a second instead of ten.
        testing::WriteFile(folder_.root() / "sys" / "marvo.ini",
                           "[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(port_) +
                               "\nanswerTimeoutMs=1000\n");
        testing::MakeOrder(Order("已下载", "a.mdb"),
                           {{u"1", u"Alpha", u""}, {u"2", u"Bravo", u""}, {u"3", u"Charlie", u""}});
        testing::MakeOrder(Order("已下载", "b.mdb"), {{u"4", u"Delta", u""}, {u"5", u"Echo", u""}});
        ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
    }

    // zoomsh's output for the commands, run while the window answers the server.
    QString Zoomsh(const QStringList& commands) {
        QProcess zoomsh;
        zoomsh.setProcessChannelMode(QProcess::MergedChannels);
        zoomsh.start("zoomsh",
                     QStringList{"set preferredRecordSyntax usmarc",
                                 "connect 127.0.0.1:" + QString::number(port_) + "/Default"} +
                         commands + QStringList{"quit"});
        EXPECT_TRUE(SpinUntil([&] { return zoomsh.state() == QProcess::NotRunning; }));
        return QString::fromLocal8Bit(zoomsh.readAll());
    }

    QString Log() { return Window().Memo1->toPlainText(); }

    int port_ = 0;
};

TEST_F(ServingTest, ServesTheClickedOrderForAnyTermUntilStopped) {
    TfmIndex& w = Window();
    ClickOrder(QStringLiteral("a.mdb"));
    QTest::mouseClick(w.btnServer, Qt::LeftButton);
    ASSERT_TRUE(w.btnServer->isChecked());
    EXPECT_TRUE(Log().endsWith(QStringLiteral("Z39.50 Server Running...")));

    // Every term finds all three records; a fourth is not there.
    QString out = Zoomsh({"search @attr 1=4 whatever", "show 0 3", "show 3 1"});
    EXPECT_TRUE(out.contains(QStringLiteral(": 3 hits"))) << out.toStdString();
    for (const char* title : {"Alpha", "Bravo", "Charlie"})
        EXPECT_TRUE(out.contains(QLatin1String(title))) << title;
    EXPECT_FALSE(out.contains(QStringLiteral("Delta")));
    EXPECT_EQ(w.serving->WMServerRequest(1, 0), 0);
    EXPECT_EQ(w.serving->WMServerRequest(1, 4), 0);

    // Another order clicked: served at once, without a restart.
    ClickOrder(QStringLiteral("b.mdb"));
    out = Zoomsh({"search @attr 1=7 123", "show 0 2"});
    EXPECT_TRUE(out.contains(QStringLiteral(": 2 hits"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Delta")) && out.contains(QStringLiteral("Echo")));
    EXPECT_FALSE(out.contains(QStringLiteral("Alpha")));

    QTest::mouseClick(w.btnServer, Qt::LeftButton);
    EXPECT_FALSE(w.btnServer->isChecked());
    EXPECT_TRUE(Log().endsWith(QStringLiteral("Z39.50 Server Stop.")));
    EXPECT_TRUE(SpinUntil([&] { return !drovitest::PortAccepts(port_); }));

    // Started again on the same address.
    QTest::mouseClick(w.btnServer, Qt::LeftButton);
    ASSERT_TRUE(w.btnServer->isChecked());
    out = Zoomsh({"search x", "show 0 2"});
    EXPECT_TRUE(out.contains(QStringLiteral(": 2 hits"))) << out.toStdString();
}

TEST_F(ServingTest, AResultSetOfTheOrderServedBeforeAClickIsGone) {
    std::vector<testing::OrderedBook> old;
    for (int i = 1; i <= 120; ++i)
        old.push_back({u"7" + QString::number(i).toStdU16String(),
                       QStringLiteral("Old %1").arg(i, 3, 10, QChar('0')).toStdU16String(), u""});
    testing::MakeOrder(Order("已下载", "old.mdb"), old);
    testing::MakeOrder(Order("已下载", "new.mdb"), {{u"1", u"New 1", u""},
                                                    {u"2", u"New 2", u""},
                                                    {u"3", u"New 3", u""},
                                                    {u"4", u"New 4", u""},
                                                    {u"5", u"New 5", u""}});
    ClickTree(QStringLiteral("已下载"), QStringLiteral("Shop"));
    TfmIndex& w = Window();
    ClickOrder(QStringLiteral("old.mdb"));
    QTest::mouseClick(w.btnServer, Qt::LeftButton);
    ASSERT_TRUE(w.btnServer->isChecked());

    // A client searches and reads, command by command, while the librarian
    // clicks in the order list.
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start("stdbuf", {"-oL", "yaz-client", "tcp:127.0.0.1:" + QString::number(port_)});
    ASSERT_TRUE(client.waitForStarted());
    QString out;
    // Sends commands; true once their output holds `until`.
    const auto run = [&](const char* commands, const QString& until) {
        const qsizetype from = out.size();
        client.write(commands);
        return SpinUntil([&] {
            out += QString::fromLocal8Bit(client.readAll());
            return out.indexOf(until, from) >= 0;
        });
    };
    ASSERT_TRUE(run("find x\nshow 1+2\n", QStringLiteral("Old 002"))) << out.toStdString();
    // The same order clicked again: the result set stands.
    ClickOrder(QStringLiteral("old.mdb"));
    ASSERT_TRUE(run("show 2+1\n", QStringLiteral("Old 002"))) << out.toStdString();

    // Another order clicked: what the client found before is gone, at once,
    // and never read from the other order.
    ClickOrder(QStringLiteral("new.mdb"));
    ASSERT_TRUE(SpinUntil([&] { return w.Zoom->ServerRecords.size() == 5; }));
    const qsizetype switched = out.size();
    ASSERT_TRUE(run("show 3+2\nshow 100+3\nfind y\nshow 1+2\n", QStringLiteral("New 2")))
        << out.toStdString();
    const QString after = out.mid(switched);
    const qsizetype searched = after.indexOf(QStringLiteral("Number of hits: 5"));
    ASSERT_GE(searched, 0) << after.toStdString();
    const QString stale = after.left(searched);
    EXPECT_EQ(stale.count(QStringLiteral("[27]")), 2) << stale.toStdString();
    EXPECT_FALSE(stale.contains(QStringLiteral("New "))) << stale.toStdString();
    EXPECT_FALSE(stale.contains(QStringLiteral("Old "))) << stale.toStdString();
    EXPECT_FALSE(after.contains(QStringLiteral("20481"))) << after.toStdString();
    EXPECT_TRUE(after.mid(searched).contains(QStringLiteral("New 1"))) << after.toStdString();
    client.write("quit\n");
    EXPECT_TRUE(SpinUntil([&] { return client.state() == QProcess::NotRunning; }));
}

TEST_F(ServingTest, AFailedStartLeavesTheButtonUp) {
    // The address is taken by somebody else.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, static_cast<quint16>(port_)));
    ClickOrder(QStringLiteral("a.mdb"));
    QTest::mouseClick(Window().btnServer, Qt::LeftButton);
    EXPECT_FALSE(Window().btnServer->isChecked());
    EXPECT_FALSE(Log().contains(QStringLiteral("Z39.50 Server Running...")));
    // The user is told, with the reason in Chinese.
    EXPECT_EQ(prompts_.Texts(),
              std::vector<QString>{QStringLiteral("查重服务无法启动：无法在 tcp:127.0.0.1:%1 "
                                                  "上监听（地址已在使用）")
                                       .arg(port_)});
}

}  // namespace
}  // namespace drovi
