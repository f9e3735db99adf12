/*
 * Tests late-bound calls and class factories on a small automation class, Calc. Its method table
 * fixes the ids the tests call by number, and a class row makes the same type reachable through
 * GetClassObject. All objects and factories count on one shared module lock, so the lifetime test
 * measures against the count it starts with.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/server.h"

namespace com = platform::com;

namespace {

com::ModuleLock& TestModule() {
    // Built on first use and shared by the whole test program; CreateObject takes this function as
    // a template argument to reach the same lock.
    static com::ModuleLock lock;
    return lock;
}

constexpr com::Guid kIidCalc = com::GuidOf("{11111111-2222-3333-4444-555555555555}");
constexpr com::Guid kClsidCalc = com::GuidOf("{11111111-2222-3333-4444-666666666666}");

class Calc : public com::DispatchObject<Calc> {
public:
    static constexpr const com::Guid& kInterfaceId = kIidCalc;
    explicit Calc(com::ModuleLock& m) : DispatchObject(m) {}

    int32_t Add(int32_t a, int32_t b) { return a + b; }
    std::u16string Join(std::u16string a, std::u16string b) { return a + u"|" + b; }
    void Store(int32_t v) { stored = v; }
    int32_t Throw() { throw std::runtime_error("boom"); }
    com::ComPtr<com::IDispatch> Child() {
        return com::ComPtr<com::IDispatch>(Create(TestModule()));
    }
    int32_t stored = 0;

    static std::span<const com::DispEntry<Calc>> Methods() {
        // Ids are positions in this table counted from 1, so Add is 1 and Child is 5. The tests
        // use these numbers: append new methods at the end, and then move the unknown id 6 in the
        // Invoke test.
        static constexpr com::DispEntry<Calc> table[] = {
            com::Method<&Calc::Add>(u"Add"),     com::Method<&Calc::Join>(u"Join"),
            com::Method<&Calc::Store>(u"Store"), com::Method<&Calc::Throw>(u"Throw"),
            com::Method<&Calc::Child>(u"Child"),
        };
        return table;
    }
};

const com::CoClass kClasses[] = {
    {kClsidCalc, u"test.Calc", &com::CreateObject<Calc, &TestModule>},
};

}  // namespace

TEST(Dispatch, NamesMapToIdsInTableOrderWithoutRegardToCase) {
    auto calc = Calc::Create(TestModule());
    struct Case {
        std::u16string_view name;
        com::HRESULT hr;
        com::DispId id;
    };
    for (const Case& c :
         {Case{u"Add", com::S_OK, 1}, Case{u"JOIN", com::S_OK, 2}, Case{u"store", com::S_OK, 3},
          Case{u"cHiLd", com::S_OK, 5}, Case{u"Ad", com::DISP_E_UNKNOWNNAME, -1},
          Case{u"", com::DISP_E_UNKNOWNNAME, -1}}) {
        // Starts at 0, which is neither a valid id nor the expected -1, so a failed lookup must
        // write -1 itself. "Ad" shows that the start of a name does not match.
        com::DispId id = 0;
        EXPECT_EQ(calc->GetIDsOfNames(c.name, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
}

TEST(Dispatch, InvokeChecksIdsArgumentsAndNeverLetsAnExceptionOut) {
    auto calc = Calc::Create(TestModule());
    using V = com::Variant;
    struct Case {
        com::DispId id;
        std::vector<V> args;
        com::HRESULT hr;
        std::optional<std::u16string> result;
    };
    // Arguments convert to the parameter types: the text "40" becomes a number for Add, 2 + 40 =
    // 42, and the number 7 becomes text for Join. "forty" has no number, hence the type mismatch.
    // Id 4 throws inside the method; 0, 6 and -1 lie outside the five table rows.
    const Case cases[] = {
        {1, {V(int32_t{2}), V(u"40")}, com::S_OK, u"42"},
        {2, {V(u"a"), V(int32_t{7})}, com::S_OK, u"a|7"},
        {1, {V(int32_t{2})}, com::DISP_E_BADPARAMCOUNT, std::nullopt},
        {1, {V(int32_t{2}), V(u"x"), V(u"y")}, com::DISP_E_BADPARAMCOUNT, std::nullopt},
        {1, {V(int32_t{2}), V(u"forty")}, com::DISP_E_TYPEMISMATCH, std::nullopt},
        {4, {}, com::DISP_E_EXCEPTION, std::nullopt},
        {0, {}, com::DISP_E_MEMBERNOTFOUND, std::nullopt},
        {6, {}, com::DISP_E_MEMBERNOTFOUND, std::nullopt},
        {-1, {}, com::DISP_E_MEMBERNOTFOUND, std::nullopt},
    };
    for (const Case& c : cases) {
        V result(u"untouched");
        EXPECT_EQ(calc->Invoke(c.id, c.args, &result), c.hr) << c.id;
        if (c.result) {
            EXPECT_EQ(result.ToString(), c.result);
        }
    }
    V result;
    // Store returns nothing, so its effect is read from the object and the result stays empty.
    const V arg[] = {V(int32_t{9})};
    EXPECT_EQ(com::CallByName(calc.Get(), u"STORE", arg, &result), com::S_OK);
    EXPECT_EQ(calc->stored, 9);
    EXPECT_TRUE(result.IsEmpty());
}

TEST(Dispatch, FactoriesAndTheModuleCountFollowLiveObjects) {
    const long before = TestModule().Count();
    com::ComPtr<com::IClassFactory> factory;
    EXPECT_EQ(com::GetClassObject(kClasses, TestModule(), &kClsidCalc, &com::IID_IClassFactory,
                                  factory.PutVoid()),
              com::S_OK);
    const com::Guid other = com::GuidOf("{00000000-0000-0000-0000-000000000001}");
    // Points at itself only to be non-null, so the check below proves that a failed lookup clears
    // the output.
    void* none = &none;
    EXPECT_EQ(com::GetClassObject(kClasses, TestModule(), &other, &com::IID_IClassFactory, &none),
              com::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none, nullptr);
    // Stops the test here on failure, as the lines below call through the factory.
    ASSERT_TRUE(factory);

    com::ComPtr<com::IDispatch> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, kIidCalc, object.PutVoid()), com::S_OK);
    com::ComPtr<com::IUnknown> wrongIface;
    EXPECT_EQ(factory->CreateInstance(nullptr, com::IID_IClassFactory, wrongIface.PutVoid()),
              com::E_NOINTERFACE);
    // Any non-null outer object is refused before the interface id matters.
    EXPECT_EQ(factory->CreateInstance(object.Get(), com::IID_IDispatch, wrongIface.PutVoid()),
              com::CLASS_E_NOAGGREGATION);
    factory.Reset();
    EXPECT_EQ(com::CanUnloadNow(TestModule()), com::S_FALSE);

    // An object handed out by a method keeps the module alive on its own.
    com::Variant child;
    // With the factory gone, the first object accounts for one count over the start and the child
    // adds a second. Resetting the object leaves before + 1, held by the variant alone; clearing
    // the variant returns to before.
    EXPECT_EQ(com::CallByName(object.Get(), u"Child", {}, &child), com::S_OK);
    object.Reset();
    EXPECT_EQ(TestModule().Count(), before + 1);
    child = com::Variant();
    EXPECT_EQ(TestModule().Count(), before);
    EXPECT_EQ(com::CanUnloadNow(TestModule()), before == 0 ? com::S_OK : com::S_FALSE);
}
