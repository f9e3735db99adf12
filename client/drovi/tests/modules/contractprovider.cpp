// A provider module that keeps to the module contract to the letter:
// UploadOrder returns "" in every case and reports nothing through its
// result; while an upload runs it refuses another on its own (a real module
// shows its own box then) and changes nothing; WM_UPLOADDONE is posted only
// when the test ends the upload. The Test* exports let a test see what the
// module was given and end the upload that runs.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/messages.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kUploadDone = 0xB600;

struct State {
    platform::messages::Handle window = 0;
    bool busy = false;
    bool throwNext = false;    // the next UploadOrder fails with an exception
    std::string importAnswer;  // what TypeTrans answers (a module's words on skipped records)
    int32_t tag = -1;
    // "sent <order>" for an upload started, "busy <order>" for one refused,
    // "import <order>" for a download imported into an order.
    std::vector<std::string> calls;
};

State& TheState() {
    static State state;
    return state;
}

}  // namespace

EXPORT int32_t Create(int32_t window) {
    TheState() = State{};
    TheState().window = window;
    return 0;
}

EXPORT bool Destroy() {
    return true;
}

EXPORT const char* TypeTrans(const char*, const char* database, const char*) {
    TheState().calls.push_back(std::string("import ") + (database ? database : ""));
    return TheState().importAnswer.c_str();
}

EXPORT const char* UploadOrder(int32_t tag, const char* database, const char*, const char*) {
    State& s = TheState();
    if (s.throwNext) {
        s.throwNext = false;
        throw std::runtime_error("connection lost");
    }
    const std::string order = database ? database : "";
    if (s.busy) {
        s.calls.push_back("busy " + order);
        return "";
    }
    s.busy = true;
    s.tag = tag;
    s.calls.push_back("sent " + order);
    return "";
}

EXPORT const char* GetURL() {
    return "about:blank";
}

EXPORT const char* GetCookie() {
    return "";
}

EXPORT int TestCallCount() {
    return static_cast<int>(TheState().calls.size());
}

EXPORT const char* TestCall(int i) {
    const auto& calls = TheState().calls;
    return i >= 0 && i < static_cast<int>(calls.size()) ? calls[i].c_str() : "";
}

/// Makes the next UploadOrder fail with an exception, as a module written in
/// C++ may, before it sends anything.
EXPORT void TestThrowAtNextUpload() {
    TheState().throwNext = true;
}

/// Makes TypeTrans answer `text` from now on, as a module that skipped
/// damaged records says so.
EXPORT void TestImportAnswer(const char* text) {
    TheState().importAnswer = text ? text : "";
}

/// Ends the upload that runs: WM_UPLOADDONE with its tag and `lParam` (0: the
/// supplier took the order). False when none runs.
EXPORT bool TestEndUpload(intptr_t lParam) {
    State& s = TheState();
    if (!s.busy)
        return false;
    s.busy = false;
    return platform::messages::Post(s.window, kUploadDone, s.tag, lParam);
}
