/*
 * Checks the socket number and the Chinese cause for each failure in a table, then the combined
 * text and the fallback for codes without a cause of their own. The expected wording is the C
 * library's, so the tests depend on its Chinese messages being available.
 */
#include "platform/qt/socketerror.h"

#include <gtest/gtest.h>

namespace {

using platform::qt::SocketErrorNumber;
using platform::qt::SocketErrorText;
using platform::qt::SocketFailureText;

// The socket failures a user meets, by cause in Chinese and by the Windows
// socket number support staff know; what has no cause of its own keeps the
// socket's text.
TEST(SocketErrorText, TheFailuresUsersMeetReadInChinese) {
    struct Case {
        QAbstractSocket::SocketError code;
        int number;
        const char* text;
    };
    // The last row shows that the two mappings differ in reach: an address in use has its own text
    // but no Windows number, so the enum value itself is expected.
    const Case cases[] = {
        {QAbstractSocket::ConnectionRefusedError, 10061, "拒绝连接"},
        {QAbstractSocket::SocketTimeoutError, 10060, "连接超时"},
        {QAbstractSocket::HostNotFoundError, 11001, "未知的名称或服务"},
        {QAbstractSocket::RemoteHostClosedError, 10054, "连接被对方重设"},
        {QAbstractSocket::NetworkError, 10050, "网络不可达"},
        {QAbstractSocket::SocketAccessError, 10013, "权限不够"},
        {QAbstractSocket::AddressInUseError, QAbstractSocket::AddressInUseError, "地址已在使用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(SocketErrorNumber(c.code), c.number);
        // The English text passed in must not come back: these codes ignore it, and seeing it
        // would mean the code fell through to the default branch.
        EXPECT_EQ(SocketErrorText(c.code, QStringLiteral("Qt's own text")),
                  QString::fromUtf8(c.text));
    }
    EXPECT_EQ(SocketFailureText(QAbstractSocket::ConnectionRefusedError,
                                QStringLiteral("Connection refused")),
              QStringLiteral("拒绝连接（网络错误 10061）"));
    EXPECT_EQ(SocketErrorText(QAbstractSocket::ProxyAuthenticationRequiredError,
                              QStringLiteral("Proxy requires authentication")),
              QStringLiteral("Proxy requires authentication"));
    // Also takes the default branch, but this text is one of the C library's own messages, so it
    // is translated, unlike the proxy text above.
    EXPECT_EQ(SocketErrorText(QAbstractSocket::UnknownSocketError,
                              QStringLiteral("No space left on device")),
              QStringLiteral("设备上没有空间"));
}

}  // namespace
