// The built libzoom.so as its callers see it: registration, creation by
// ProgID and class id, dispatch tables and the unload count.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "peers.h"
#include "platform/com/client.h"
#include "platform/com/dispatch.h"
#include "platform/com/registry.h"
#include "zoom/ids.h"

namespace com = platform::com;
using com::Variant;

namespace {

// The path comes from the build directory compiled in, so the tests load the library just built
// there and not one found on the loader's search path.
const std::filesystem::path kLibrary = std::filesystem::path(OSTREL_BUILD_APP_DIR) / "libzoom.so";

// Loads the library anew for each test and looks up its two exported functions by name. A fatal
// failure in SetUp skips the test body but not TearDown, which is why the handle is checked before
// it is closed.
class ZoomModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves every function symbol at load, so a missing one fails here with the
        // text of dlerror and not in the middle of a test.
        handle_ = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        registerServer_ =
            reinterpret_cast<com::HRESULT (*)()>(::dlsym(handle_, "DllRegisterServer"));
        canUnloadNow_ = reinterpret_cast<com::HRESULT (*)()>(::dlsym(handle_, "DllCanUnloadNow"));
        ASSERT_TRUE(registerServer_ && canUnloadNow_);
    }
    void TearDown() override {
        if (handle_)
            ::dlclose(handle_);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so it is in place for as
    // long as the fixture holds the library open.
    zoomtest::SystemDirScope system_;
    void* handle_ = nullptr;
    com::HRESULT (*registerServer_)() = nullptr;
    com::HRESULT (*canUnloadNow_)() = nullptr;
};

// A failed creation is recorded without ending the test, so the pointer may come back null.
// Starting from E_FAIL means a call that never sets the result also counts as failed.
com::ComPtr<com::IDispatch> Create(const com::Guid& clsid, const com::Guid& iid) {
    com::HRESULT hr = com::E_FAIL;
    auto object = com::CreateInstance<com::IDispatch>(clsid, iid, &hr);
    EXPECT_EQ(hr, com::S_OK);
    return object;
}

// Calls a method by name, as a script would. On failure the method's name is logged and whatever
// the result holds is returned, so the test goes on.
Variant Call(const com::ComPtr<com::IDispatch>& object, std::u16string_view name,
             std::vector<Variant> args = {}) {
    Variant result;
    EXPECT_EQ(com::CallByName(object.Get(), name, args, &result), com::S_OK)
        << std::string(name.begin(), name.end());
    return result;
}

}  // namespace

TEST_F(ZoomModuleTest, RegistersAndCreatesAllFourClassesByProgIdAndClassId) {
    ASSERT_EQ(registerServer_(), com::S_OK);
    // Only the file name of the registered path is compared, since its directory depends on the
    // build.
    const auto inproc = platform::registry::GetValue(
        u"HKEY_CLASSES_ROOT\\CLSID\\{C5C862E5-1A6F-11D9-895C-0050BAC1BFD6}\\InProcServer32");
    ASSERT_TRUE(inproc.has_value());
    EXPECT_EQ(std::filesystem::path(std::string(inproc->begin(), inproc->end())).filename(),
              "libzoom.so");

    // A method's place in the list fixes the expected id: Connect is 1 and SearchPqf is 8.
    // Inserting a name anywhere but at the end shifts the ids that callers may have bound to.
    struct Class {
        std::u16string_view progId;
        com::Guid clsid, iid;
        std::vector<std::u16string_view> methods;  // in dispatch id order
    };
    const Class classes[] = {
        {u"zoom.ZoomConn",
         zoom::CLSID_ZoomConn,
         zoom::IID_IZoomConn,
         {u"Connect", u"GetOption", u"GetOptionLong", u"SetOption", u"SetOptionLong", u"Search",
          u"Close", u"SearchPqf"}},
        {u"zoom.ZoomRs",
         zoom::CLSID_ZoomRs,
         zoom::IID_IZoomRs,
         {u"GetSize", u"GetRecord", u"Delete", u"BriefRecord"}},
        {u"zoom.ZoomRec",
         zoom::CLSID_ZoomRec,
         zoom::IID_IZoomRec,
         {u"GetRender", u"GetRaw", u"GetOIDs", u"GetXml", u"AutoCvtEacc", u"GetDiagnostic"}},
        {u"zoom.ZoomSvr",
         zoom::CLSID_ZoomSvr,
         zoom::IID_IZoomSvr,
         {u"Startup", u"GetPeerName", u"SetRsCount", u"SetRecord", u"Cleanup", u"GetQuery",
          u"SetNumberedRecord", u"GetStartError", u"DropResultSets", u"AnswerRanges"}},
    };
    for (const Class& c : classes) {
        SCOPED_TRACE(std::string(c.progId.begin(), c.progId.end()));
        com::Guid clsid;
        ASSERT_EQ(com::CLSIDFromProgID(c.progId, &clsid), com::S_OK);
        EXPECT_EQ(clsid, c.clsid);
        auto object = Create(clsid, c.iid);
        ASSERT_TRUE(object);
        for (size_t i = 0; i < c.methods.size(); ++i) {
            com::DispId id = 0;
            std::u16string lower(c.methods[i]);
            // Asking for "getoids" where the table says "GetOIDs" shows that name lookup ignores
            // case.
            for (auto& ch : lower)
                ch = (ch >= u'A' && ch <= u'Z') ? ch + 32 : ch;
            EXPECT_EQ(object->GetIDsOfNames(lower, &id), com::S_OK);
            EXPECT_EQ(id, static_cast<com::DispId>(i + 1));
        }
        com::DispId id = 0;
        EXPECT_EQ(object->GetIDsOfNames(u"NoSuchMethod", &id), com::DISP_E_UNKNOWNNAME);
        Variant r;
        // The id just past the list must be unknown, 5 for the four methods of ZoomRs, so a method
        // added to the class but not to this table fails here.
        EXPECT_EQ(object->Invoke(static_cast<com::DispId>(c.methods.size() + 1), {}, &r),
                  com::DISP_E_MEMBERNOTFOUND);
        // Every method takes at least... the first one checks its count.
        const std::vector<Variant> tooMany(9, Variant(int32_t{1}));
        EXPECT_EQ(object->Invoke(1, tooMany, &r), com::DISP_E_BADPARAMCOUNT);
        // Other interfaces are refused.
        void* other = nullptr;
        // ZoomRs is asked for the record interface and the other classes for the result set's, so
        // no object is asked for its own.
        EXPECT_EQ(object->QueryInterface(
                      c.iid == zoom::IID_IZoomRs ? zoom::IID_IZoomRec : zoom::IID_IZoomRs, &other),
                  com::E_NOINTERFACE);
    }
    // Differs from the class id looked up above in its last digit alone.
    const com::Guid unknown = com::GuidOf("{C5C862E5-1A6F-11D9-895C-0050BAC1BFD7}");
    void* out = nullptr;
    EXPECT_EQ(com::CoCreateInstance(unknown, com::IID_IDispatch, &out), com::REGDB_E_CLASSNOTREG);
}

TEST_F(ZoomModuleTest, FactoryObjectsAreEmptyAndTheModuleCountsLiveObjects) {
    ASSERT_EQ(registerServer_(), com::S_OK);
    EXPECT_EQ(canUnloadNow_(), com::S_OK);

    auto rs = Create(zoom::CLSID_ZoomRs, zoom::IID_IZoomRs);
    EXPECT_EQ(Call(rs, u"GetSize").ToInt(), 0);
    // Even an empty result set hands out a record object, whose XML is then empty.
    auto rec = Call(rs, u"GetRecord", {Variant(int32_t{0})}).ToDispatch();
    ASSERT_TRUE(rec);
    EXPECT_EQ(Call(rec, u"GetXml").ToString(), u"");
    // The same argument gives 1 and then 0: the answer is the setting before the call, which
    // starts at 1.
    EXPECT_EQ(Call(rec, u"AutoCvtEacc", {Variant(int32_t{0})}).ToInt(), 1);
    EXPECT_EQ(Call(rec, u"AutoCvtEacc", {Variant(int32_t{0})}).ToInt(), 0);

    auto conn = Create(zoom::CLSID_ZoomConn, zoom::IID_IZoomConn);
    // The query breaks off after "@attr", and no connection was opened. A result set still comes
    // back, and the error has to be read from the connection before it is released.
    auto made = Call(conn, u"SearchPqf", {Variant(u"@attr")}).ToDispatch();
    EXPECT_EQ(Call(conn, u"GetOptionLong", {Variant(u"ERRNO")}).ToInt(), 10010);
    conn.Reset();
    rs.Reset();
    // A result set and a record outlive the connection and keep the module.
    EXPECT_EQ(canUnloadNow_(), com::S_FALSE);
    EXPECT_EQ(Call(made, u"GetSize").ToInt(), 0);
    auto rec2 = Call(made, u"GetRecord", {Variant(int32_t{0})}).ToDispatch();
    made.Reset();
    EXPECT_EQ(canUnloadNow_(), com::S_FALSE);
    // Now only the two records are left, one from each result set; the module may unload once both
    // are gone.
    rec.Reset();
    rec2.Reset();
    EXPECT_EQ(canUnloadNow_(), com::S_OK);
}

TEST_F(ZoomModuleTest, RegistrationReportsSuccessEvenWhenTheRegistryCannotBeWritten) {
    // A folder in place of the registry file makes every write fail, also for root.
    std::filesystem::create_directory(system_.path() / "registry.dat");
    // Registration returns S_OK either way, so the message on stderr is the only sign of the
    // failure and capture must begin before the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(registerServer_(), com::S_OK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("registration not written"), std::string::npos);
    EXPECT_FALSE(platform::registry::GetValue(u"HKEY_CLASSES_ROOT\\zoom.ZoomConn\\CLSID"));
}
