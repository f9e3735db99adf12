// The uploader on its own, against an in-process supplier: how long it waits
// for the supplier and its reply, and what it says when the connection ends
// while the order is still being sent.
#include "modules/order/uploader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eventloop.h"
#include "fixtures.h"
#include "platform/messages.h"

namespace qorp {
namespace {

namespace msg = platform::messages;

const QByteArray kTaken = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// A supplier on 127.0.0.1. By default it reads each whole request and
// answers after `answerAfterMs`; with `cutting` it reads that much of a
// request and then drops the connection or stops reading. With `reply` it
// answers in those pieces instead, each after its pause.
class Supplier : public QObject {
public:
    enum class Cut { Drop, StopReading };
    struct Cutting {
        qint64 afterBytes;
        Cut how;
    };
    struct Piece {
        int afterMs;  // after the piece before it (or the whole request)
        QByteArray bytes;
    };
    explicit Supplier(int answerAfterMs = 0, std::optional<Cutting> cutting = std::nullopt)
        : answerAfterMs_(answerAfterMs), cutting_(cutting) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // A small window, so that a large request stays in the
                // uploader's hands until it is read.
                s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(*s); });
            }
        });
    }
    quint16 Port() const { return server_.serverPort(); }
    std::string Url() const {
        return "http://127.0.0.1:" + std::to_string(Port()) + "/expert/tempimport.php";
    }
    bool wholeRequest = false;
    bool cut = false;
    std::vector<Piece> reply;

private:
    void Read(QTcpSocket& s) {
        if (cut)
            return;
        request_ += s.readAll();
        if (cutting_ && request_.size() >= cutting_->afterBytes) {
            cut = true;
            if (cutting_->how == Cut::Drop)
                s.abort();
            else
                s.setReadBufferSize(1);  // what comes now stays in the socket
            return;
        }
        const int end = request_.indexOf("\n\n");
        const int cl = request_.indexOf("Content-Length: ");
        if (wholeRequest || end < 0 || cl < 0)
            return;
        const int length = request_.mid(cl + 16, request_.indexOf('\n', cl) - cl - 16).toInt();
        if (request_.size() < end + 2 + length)
            return;
        wholeRequest = true;
        if (reply.empty())
            reply = {{answerAfterMs_, kTaken}};
        Answer(s, 0);
    }

    void Answer(QTcpSocket& s, size_t piece) {
        QTimer::singleShot(reply[piece].afterMs, &s, [this, &s, piece] {
            s.write(reply[piece].bytes);
            if (piece + 1 < reply.size())
                Answer(s, piece + 1);
            else
                s.disconnectFromHost();
        });
    }

    QTcpServer server_;
    int answerAfterMs_;
    std::optional<Cutting> cutting_;
    QByteArray request_;
};

class UploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::App();
        sink_ = std::make_shared<msg::QueueSink>();
        window_ = msg::Register(sink_);
        up_.NotifyWnd = window_;
        up_.NotifyTag = 5;
        up_.SaveDir = dir_.path();
        up_.Boundary = std::string(27, '-') + "12345678901";
    }
    void TearDown() override { msg::Unregister(window_); }

    // Runs the event loop until the upload has ended; its WM_UPLOADDONE.
    std::optional<msg::Message> WaitForEnd(int ms = 30000) {
        std::optional<msg::Message> end;
        testing::WaitFor(
            [&] { return (end = sink_->Take(std::chrono::milliseconds(0))).has_value(); }, ms);
        return end;
    }

    testing::TempDir dir_;
    std::shared_ptr<msg::QueueSink> sink_;
    msg::Handle window_ = 0;
    TUploader up_;
};

TEST_F(UploaderTest, TheSupplierMayAnswerAsLateAsTheDeadlineAllows) {
    // The supplier reads the whole order and answers after 2 s: later than
    // the uploader's own idle limit, within the 3 s the upload may take.
    Supplier supplier(/*answerAfterMs=*/2000);
    up_.PostBody = "\r\n9787111000011\r\n";
    up_.SetTimeouts(15000, 1000);
    up_.SetDeadline(3000);
    ASSERT_EQ(up_.Post(supplier.Url(), "", supplier.Url()), u"");
    const auto done = WaitForEnd();
    ASSERT_TRUE(done);
    EXPECT_TRUE(supplier.wholeRequest);
    EXPECT_EQ(done->lParam, kUploadTaken);
    EXPECT_EQ(QString::fromStdU16String(up_.LastError()).toStdString(), "");
}

// Once the whole order has gone out, only the deadline bounds the wait for
// the reply: a supplier that pauses in the middle of its reply has not
// stopped taking the order, and one that trickles its reply on does not
// stretch the deadline.
TEST_F(UploaderTest, OnlyTheDeadlineBoundsTheReplyHoweverItArrives) {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n";
    std::vector<Supplier::Piece> trickle = {{0, head}};
    for (int i = 0; i < 40; ++i)
        trickle.push_back({400, "x"});  // the whole reply would take 16 s
    struct Case {
        const char* name;
        std::vector<Supplier::Piece> reply;
        intptr_t end;
        std::u16string error;  // how the error begins
    };
    const Case cases[] = {
        {"a pause mid-reply, longer than the idle limit",
         {{0, head + QByteArray(20, 'x')}, {1500, QByteArray(20, 'x')}},
         kUploadTaken,
         u""},
        {"a reply that trickles on past the deadline", trickle, kUploadUnknown,
         u"上传超时：供应商在限定时间内没有回复。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Supplier supplier;
        supplier.reply = c.reply;
        up_.PostBody = "\r\n9787111000011\r\n";
        up_.SetTimeouts(15000, 500);
        up_.SetDeadline(3000);
        ASSERT_EQ(up_.Post(supplier.Url(), "", supplier.Url()), u"");
        const auto done = WaitForEnd(12000);
        ASSERT_TRUE(done) << "the upload outlived its deadline";
        EXPECT_TRUE(supplier.wholeRequest);
        EXPECT_EQ(done->lParam, c.end);
        const QString error = QString::fromStdU16String(up_.LastError());
        EXPECT_TRUE(error.startsWith(QString::fromStdU16String(c.error))) << error.toStdString();
        EXPECT_EQ(error.isEmpty(), c.error.empty()) << error.toStdString();
    }
}

TEST_F(UploaderTest, AnUploadCutShortWhileTheOrderIsSentLeavesTheSupplierWithoutIt) {
    // A large order; the supplier takes a little of it, then drops the
    // connection or stops reading.
    struct Case {
        const char* name;
        Supplier::Cut cut;
        std::u16string error;
    };
    const Case cases[] = {
        {"the connection dropped", Supplier::Cut::Drop,
         u"上传失败：订单还没有完整发出，连接就中断了。"},
        {"the supplier stopped reading", Supplier::Cut::StopReading,
         u"上传失败：供应商停止接收订单（超时）。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Supplier supplier(0, Supplier::Cutting{16 * 1024, c.cut});
        up_.PostBody = std::string(8 << 20, 'x');
        up_.SetTimeouts(15000, 500);
        ASSERT_EQ(up_.Post(supplier.Url(), "", supplier.Url()), u"");
        const auto done = WaitForEnd();
        ASSERT_TRUE(done);
        ASSERT_TRUE(supplier.cut);
        EXPECT_EQ(done->lParam, kUploadFailed);
        const QString error = QString::fromStdU16String(up_.LastError());
        EXPECT_EQ(error, QString::fromStdU16String(c.error)) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("订单已完整发出"))) << error.toStdString();
    }
}

}  // namespace
}  // namespace qorp
