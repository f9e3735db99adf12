// The record server's YAZ backend, run by the helper program zoomsvrd: every
// search and fetch is asked of the gateway over the channel and waits a
// bounded time for its answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zoom::svr {

struct Options {
    int channelFd = -1;
    std::string listen = "tcp:@:210";
    std::chrono::milliseconds answerTimeout{10000};
    /// An association that sends no request for this long before its first
    /// search is closed.
    std::chrono::seconds firstSearchLimit{300};
};

/// \brief Parses the helper's own arguments ("--channel N", "--listen ADDR",
/// "--timeout-ms N", "--first-search-s N"). False on anything else.
bool ParseOptions(int argc, char** argv, Options* out);

/// \brief Runs YAZ's generic frontend server until the gateway stops it.
int Run(const Options& options);

/// \brief Why the server does not listen, for the user: the address and,
/// when the system gave one (errno, 0 for none), its cause in Chinese.
std::string ListenFailureText(std::string_view listen, int cause);

/// \brief True when an ISO 2709 record's directory holds an 008 entry
/// (12-byte entries from byte 24 until a 0x1E, at most 100 entries).
bool HasEntry008(std::string_view record);

}  // namespace zoom::svr
