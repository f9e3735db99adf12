// Socket failures as users and support staff know them: by their Windows
// socket numbers, and by their cause in the user's language. Header-only, so a
// Qt module can use it without linking the platform's Qt library.
#pragma once

#include <netdb.h>

#include <QAbstractSocket>
#include <QString>
#include <cerrno>

#include "platform/errortext.h"

namespace platform::qt {

/// \brief The Windows socket number of the common failures; anything rarer
/// keeps the socket layer's own number.
inline int SocketErrorNumber(QAbstractSocket::SocketError code) {
    switch (code) {
        case QAbstractSocket::ConnectionRefusedError:
            return 10061;
        case QAbstractSocket::RemoteHostClosedError:
            return 10054;
        case QAbstractSocket::HostNotFoundError:
            return 11001;
        case QAbstractSocket::SocketTimeoutError:
            return 10060;
        case QAbstractSocket::NetworkError:
            return 10050;
        case QAbstractSocket::SocketAccessError:
            return 10013;
        case QAbstractSocket::SocketResourceError:
            return 10055;
        default:
            return static_cast<int>(code);
    }
}

/// \brief The cause of a socket failure for the user, in the C library's own
/// Chinese for the causes it names (refused, timed out, host not found,
/// address in use...); otherwise `systemText` (the socket's own text),
/// translated where the C library has it.
inline QString SocketErrorText(QAbstractSocket::SocketError code, const QString& systemText) {
    namespace et = platform::errortext;
    int number = 0;
    switch (code) {
        case QAbstractSocket::HostNotFoundError:
            return QString::fromStdString(et::ResolverUserText(EAI_NONAME));
        case QAbstractSocket::ConnectionRefusedError:
            number = ECONNREFUSED;
            break;
        case QAbstractSocket::RemoteHostClosedError:
            number = ECONNRESET;
            break;
        case QAbstractSocket::SocketTimeoutError:
            number = ETIMEDOUT;
            break;
        case QAbstractSocket::NetworkError:
            number = ENETUNREACH;
            break;
        case QAbstractSocket::SocketAccessError:
            number = EACCES;
            break;
        case QAbstractSocket::AddressInUseError:
            number = EADDRINUSE;
            break;
        case QAbstractSocket::SocketAddressNotAvailableError:
            number = EADDRNOTAVAIL;
            break;
        default:
            return QString::fromStdString(et::UserTextOf(systemText.toStdString()));
    }
    return QString::fromStdString(et::UserText(number));
}

/// \brief A socket failure for the user: its cause and the socket number
/// support staff know, "拒绝连接（网络错误 10061）".
inline QString SocketFailureText(QAbstractSocket::SocketError code, const QString& systemText) {
    return QStringLiteral("%1（网络错误 %2）")
        .arg(SocketErrorText(code, systemText))
        .arg(SocketErrorNumber(code));
}

}  // namespace platform::qt
