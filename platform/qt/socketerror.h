// Socket failures as users and support staff know them: by their Windows
// socket numbers. Header-only, so a Qt module can use it without linking the
// platform's Qt library.
#pragma once

#include <QAbstractSocket>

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

}  // namespace platform::qt
