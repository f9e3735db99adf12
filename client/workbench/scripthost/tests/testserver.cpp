// An in-process server for the script host's tests. "ScriptTest.Safe" is
// registered with both safety categories, "ScriptTest.Unsafe" with only the
// scripting one, so only the first may be handed to a page.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/com/registry.h"
#include "platform/com/server.h"

namespace com = platform::com;
namespace registry = platform::registry;

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A function-local static is built on first use and only once, even with several threads. The
// class table, the unload test and the path lookup all refer to this function, so they share one
// lock.
com::ModuleLock& Module() {
    static com::ModuleLock lock;
    return lock;
}

// Rises with each constructed Probe and is never lowered, so a test that looks for new objects has
// to compare two readings.
std::atomic<int> gCreated{0};
// Number of Slow calls between their two counter steps; atomic because those calls may sit on
// different threads.
std::atomic<int> gRunning{0};

constexpr com::Guid kIidProbe = com::GuidOf("{0B1C2D3E-0000-4000-8000-000000000001}");
constexpr com::Guid kClsidSafe = com::GuidOf("{0B1C2D3E-0000-4000-8000-000000000002}");
constexpr com::Guid kClsidUnsafe = com::GuidOf("{0B1C2D3E-0000-4000-8000-000000000003}");

class Probe : public com::DispatchObject<Probe> {
public:
    static constexpr const com::Guid& kInterfaceId = kIidProbe;
    explicit Probe(com::ModuleLock& m) : DispatchObject(m) { ++gCreated; }

    int32_t ifExist() { return 1; }
    std::u16string Echo(std::u16string s) { return u"echo:" + s; }
    int32_t Add(int32_t a, int32_t b) { return a + b; }
    // Sleeps, then tells whether another call of this module ran meanwhile.
    std::u16string Slow(int32_t ms) {
        // Both fetch calls return the value before their own change. A call with no other in
        // progress at its start and at its end sees 0 and then 1. If a second call begins during
        // the sleep and outlasts the first, the first sees 0 and 2, the second 1 and 1, and both
        // answer "overlapped".
        const int before = gRunning.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const int after = gRunning.fetch_sub(1);
        return before == 0 && after == 1 ? u"alone" : u"overlapped";
    }
    // Throws an int, which a handler for std::exception does not catch.
    std::u16string Fail() { throw 1; }

    static std::span<const com::DispEntry<Probe>> Methods() {
        // Static storage keeps the returned span valid after the call ends.
        static constexpr com::DispEntry<Probe> table[] = {
            com::Method<&Probe::ifExist>(u"ifExist"), com::Method<&Probe::Echo>(u"Echo"),
            com::Method<&Probe::Add>(u"Add"),         com::Method<&Probe::Slow>(u"Slow"),
            com::Method<&Probe::Fail>(u"Fail"),
        };
        return table;
    }
};

// Both classes create the same Probe; they differ only in class id, name and the categories marked
// at registration.
const com::CoClass kClasses[] = {
    {kClsidSafe, u"ScriptTest.Safe", &com::CreateObject<Probe, &Module>},
    {kClsidUnsafe, u"ScriptTest.Unsafe", &com::CreateObject<Probe, &Module>},
};

// The presence of the key is the whole mark; no value is written below it.
void MarkCategory(registry::Tree& t, const com::Guid& clsid, std::u16string_view category) {
    t.CreateKey(registry::Join({registry::kClassesRoot, u"CLSID", com::FormatGuidU16(clsid),
                                u"Implemented Categories", category}));
}

}  // namespace

TEST_EXPORT com::HRESULT DllGetClassObject(const com::Guid* clsid, const com::Guid* iid,
                                           void** out) {
    return com::GetClassObject(kClasses, Module(), clsid, iid, out);
}

TEST_EXPORT com::HRESULT DllCanUnloadNow() {
    return com::CanUnloadNow(Module());
}

TEST_EXPORT com::HRESULT DllRegisterServer() {
    // A true result means failure, and the categories are then not written. The address of Module
    // serves as a point inside this binary.
    if (com::RegisterClasses(kClasses, com::ModulePathOf(reinterpret_cast<void*>(&Module))))
        return com::SELFREG_E_CLASS;
    const auto ec = registry::Update([](registry::Tree& t) {
        MarkCategory(t, kClsidSafe, u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
        MarkCategory(t, kClsidSafe, u"{7DD95802-9882-11CF-9FA9-00AA006C42C4}");
        // The unsafe class gets the first category only; the missing second mark is what sets it
        // apart.
        MarkCategory(t, kClsidUnsafe, u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
    });
    return ec ? com::SELFREG_E_CLASS : com::S_OK;
}

/// How many objects the module has made so far.
TEST_EXPORT int ScriptTestCreated() {
    return gCreated.load();
}
