// Messages sent to a window of another process, found by its window class.
//
// A window that can be found this way listens on a per-user local socket
// named after its class in the runtime folder (the Qt side is
// platform::qt::ClassServer). The sender connects, writes one request frame
// and waits, up to a timeout, for the answer frame: the receiving window has
// then handled the message.
//
// Frames (little-endian): request = msg (u32), 0 (u32), wParam (i64),
// lParam (i64); answer = result (i64).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/messages.h"

namespace platform::classchannel {

inline constexpr size_t kRequestSize = 24;
inline constexpr size_t kAnswerSize = 8;

/// \brief The socket of a window class: <runtime folder>/<class>.wnd, or an
/// empty path when the class name is not a safe file name.
std::filesystem::path SocketPath(std::string_view windowClass);
std::filesystem::path SocketPath(std::string_view windowClass, const std::filesystem::path& folder);

std::array<unsigned char, kRequestSize> EncodeRequest(const messages::Message& m);
messages::Message DecodeRequest(const std::array<unsigned char, kRequestSize>& frame);
std::array<unsigned char, kAnswerSize> EncodeAnswer(int64_t result);
int64_t DecodeAnswer(const std::array<unsigned char, kAnswerSize>& frame);

/// \brief SendMessage to the window of class `windowClass` in another process
/// (FindWindow + SendMessage). The result of the receiving window, or nullopt
/// when no such window listens or it did not answer within `timeout`.
std::optional<int64_t> SendToClass(std::string_view windowClass, const messages::Message& m,
                                   std::chrono::milliseconds timeout);
std::optional<int64_t> SendToClass(const std::filesystem::path& socketPath,
                                   const messages::Message& m, std::chrono::milliseconds timeout);

/// \brief True when a window of that class listens now (FindWindow).
bool IsListening(const std::filesystem::path& socketPath);

}  // namespace platform::classchannel
