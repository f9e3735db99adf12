// The module as its hosts see it: registration with the categories that
// make CheckDup usable by page script, the dispatch tables, the unload count
// and the load-time check that refuses an incomplete application folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "bridge/ids.h"
#include "bridge_app.h"
#include "platform/com/client.h"
#include "platform/com/registry.h"

namespace {

namespace com = platform::com;
namespace registry = platform::registry;
using bridgetest::BridgeApp;
using bridgetest::Call;

std::u16string ClassKey(const com::Guid& clsid) {
    return u"HKEY_CLASSES_ROOT\\CLSID\\" + com::FormatGuidU16(clsid);
}

TEST(BridgeModule, RegistersBothClassesAndMarksOnlyCheckDupSafeForScript) {
    BridgeApp app;
    ASSERT_EQ(app.Register(), com::S_OK);

    const registry::Tree tree = registry::Load();
    EXPECT_EQ(tree.Get(u"HKEY_CLASSES_ROOT\\Fennwick.CheckDup\\CLSID"),
              u"{5BF1F2F5-84C4-4C7A-A81E-33BA6CA85C79}");
    EXPECT_EQ(tree.Get(u"HKEY_CLASSES_ROOT\\Fennwick.MenuHook\\CLSID"),
              u"{1D4E6C72-E6BD-4C05-B4BF-FA6A8F8FDC55}");
    const auto inproc = tree.Get(ClassKey(fennwick::CLSID_CheckDup) + u"\\InProcServer32");
    ASSERT_TRUE(inproc);
    // The registered path is a resolved one, so the expected path is made canonical too; a
    // temporary folder reached through a symbolic link would otherwise compare unequal.
    EXPECT_EQ(std::filesystem::path(bridgetest::Narrow(*inproc)),
              std::filesystem::canonical(app.library()));
    EXPECT_EQ(tree.SubKeys(ClassKey(fennwick::CLSID_CheckDup) + u"\\Implemented Categories"),
              (std::vector<std::u16string>{u"{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
                                           u"{7DD95802-9882-11CF-9FA9-00AA006C42C4}"}));
    // MenuHook must not carry the key at all, and the next check shows that the class itself was
    // registered, so the absence is not just a missing class.
    EXPECT_FALSE(tree.HasKey(ClassKey(fennwick::CLSID_MenuHook) + u"\\Implemented Categories"));
    EXPECT_TRUE(tree.HasKey(ClassKey(fennwick::CLSID_MenuHook) + u"\\InProcServer32"));

    struct Class {
        std::u16string_view progId;
        com::Guid iid;
        std::vector<std::u16string_view> methods;  // in dispatch id order
    };
    // Several names differ in case from the published ones, such as OPENURL and sendurl, so the
    // lookup has to ignore case.
    const Class classes[] = {
        {u"Fennwick.CheckDup",
         fennwick::IID_ICheckDup,
         {u"ifexist", u"OPENURL", u"sru", u"z3950", u"download", u"sendHttpRequest", u"kx5200"}},
        {u"Fennwick.MenuHook", fennwick::IID_IMenuHook, {u"IfExist", u"sendurl"}},
    };
    for (const Class& c : classes) {
        SCOPED_TRACE(bridgetest::Narrow(c.progId));
        auto object = app.Create(c.progId);
        ASSERT_TRUE(object);
        for (size_t i = 0; i < c.methods.size(); ++i) {
            com::DispId id = 0;
            EXPECT_EQ(object->GetIDsOfNames(c.methods[i], &id), com::S_OK);
            // Ids start at 1 and follow the table: openUrl at index 1 must have id 2. Reordering a
            // Methods table changes the ids a host may have kept.
            EXPECT_EQ(id, static_cast<com::DispId>(i + 1));
        }
        EXPECT_EQ(Call(object, u"ifExist").ToInt(), 1);
        // The object must answer to its own interface id as well as to IDispatch.
        EXPECT_TRUE(object.As<com::IDispatch>(c.iid));
    }
}

TEST(BridgeModule, CountsLiveObjectsAndReportsRegistrationAsDoneWhateverHappens) {
    BridgeApp app;
    ASSERT_EQ(app.Register(), com::S_OK);
    // The loader keeps one copy of a file per process, so the count asked for through this handle
    // covers the objects that Create makes. RTLD_LOCAL keeps the exports out of the global symbol
    // scope, where other modules have exports of the same names.
    void* handle = ::dlopen(app.library().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto canUnloadNow = reinterpret_cast<com::HRESULT (*)()>(::dlsym(handle, "DllCanUnloadNow"));
    auto registerServer =
        reinterpret_cast<com::HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
    ASSERT_TRUE(canUnloadNow && registerServer);

    EXPECT_EQ(canUnloadNow(), com::S_OK);
    auto check = app.Create(u"Fennwick.CheckDup");
    auto hook = app.Create(u"Fennwick.MenuHook");
    // Both classes count in the one FennwickModule lock: two objects, then one, still give
    // S_FALSE, and only the release of the last brings back S_OK.
    EXPECT_EQ(canUnloadNow(), com::S_FALSE);
    check.Reset();
    EXPECT_EQ(canUnloadNow(), com::S_FALSE);
    hook.Reset();
    EXPECT_EQ(canUnloadNow(), com::S_OK);

    // A folder in place of the registry file makes every write fail, also for root.
    std::filesystem::remove(app.systemDir() / "registry.dat");
    std::filesystem::create_directory(app.systemDir() / "registry.dat");
    testing::internal::CaptureStderr();
    // The return value hides the failure by design of the export, so the message on standard error
    // is the only sign of it to test.
    EXPECT_EQ(registerServer(), com::S_OK);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("registration not written"),
              std::string::npos);
    ::dlclose(handle);
}

TEST(BridgeModule, AHostThatSkipsTheInitEntryGetsNoObjects) {
    BridgeApp app;
    // A plain dlopen does not call DllInitModule, so InitInstance has not run and
    // DllGetClassObject must refuse.
    void* handle = ::dlopen(app.library().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto getClassObject =
        reinterpret_cast<com::HRESULT (*)(const com::Guid*, const com::Guid*, void**)>(
            ::dlsym(handle, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    // Starts as a non-null value, so the null below proves that the export cleared it.
    void* factory = &factory;
    EXPECT_EQ(getClassObject(&fennwick::CLSID_CheckDup, &com::IID_IClassFactory, &factory),
              com::E_UNEXPECTED);
    EXPECT_EQ(factory, nullptr);
    ::dlclose(handle);
}

// The folder is registered by a complete copy first; then it is changed and
// the library is loaded again, by a registering program and by object creation.
TEST(BridgeModule, LoadsOnlyBesideTheLauncherAndAConfigurationWithARoot) {
    struct Case {
        const char* name;
        const char* launcher;  // nullptr: none
        const char* config;    // nullptr: no Config.xml
        bool loads;
    };
    // What counts is a launcher that is a file, its name compared without case, and a well-formed
    // Config.xml with a root element. A ZServer element is not required for loading.
    const Case cases[] = {
        {"complete", "Hollin", "<Config><ZServer RemoteHost=\"h\"/></Config>", true},
        {"launcher name in another case", "hOLLIN", "<Config/>", true},
        {"no ZServer element", "Hollin", "<?xml version=\"1.0\"?><Config><Homepage/></Config>",
         true},
        {"no launcher", nullptr, "<Config/>", false},
        {"launcher as a folder", "Hollin/", "<Config/>", false},
        {"no Config.xml", "Hollin", nullptr, false},
        {"Config.xml not well-formed", "Hollin", "<Config><ZServer></Config>", false},
        {"Config.xml without an element", "Hollin", "<?xml version=\"1.0\"?>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeApp app;
        ASSERT_EQ(app.Register(), com::S_OK);
        // The constructor already put a launcher there; it has to go first, or the rows with
        // another name, a folder or none would still find it.
        std::filesystem::remove(app.dir() / "Hollin");
        // A trailing slash in the row asks for a folder of that name instead of a script.
        if (c.launcher && std::string_view(c.launcher).ends_with('/')) {
            std::filesystem::create_directory(app.dir() / c.launcher);
        } else if (c.launcher) {
            app.PutLauncher(c.launcher);
        }
        if (c.config) {
            app.WriteConfig(c.config);
        } else {
            std::filesystem::remove(app.dir() / "Bin" / "Config.xml");
        }

        platform::Module module;
        EXPECT_EQ(com::Succeeded(com::LoadServerModule(app.library(), module)), c.loads);
        // Closed so that creating the object starts from an unloaded library and does not lean on
        // the load above.
        module.Close();
        com::HRESULT hr = com::E_FAIL;
        auto object = app.Create(u"Fennwick.CheckDup", &hr);
        // A refused load has another code on this path: creation reports CO_E_DLLNOTFOUND, while
        // LoadServerModule hands on the module's own E_FAIL, as the next test shows.
        EXPECT_EQ(hr, c.loads ? com::S_OK : com::CO_E_DLLNOTFOUND);
        EXPECT_EQ(static_cast<bool>(object), c.loads);
    }
}

TEST(BridgeModule, TheRegisteredFolderCountsOnlyWhileItHoldsTheLibrary) {
    // Registered: a folder without a launcher. Loaded: a complete folder.
    BridgeApp registered;
    ASSERT_EQ(registered.Register(), com::S_OK);
    // Taken away only after registering, which needs a launcher. The registry now names a folder
    // that holds the library but fails the load check.
    std::filesystem::remove(registered.dir() / "Hollin");
    BridgeApp loaded;
    // The environment now names `loaded`'s folders; the registration stays.
    std::filesystem::copy_file(registered.systemDir() / "registry.dat",
                               loaded.systemDir() / "registry.dat");

    platform::Module module;
    // The library being loaded sits in a complete folder, so the failure can only come from
    // checking the registered one.
    EXPECT_EQ(com::LoadServerModule(loaded.library(), module), com::E_FAIL)
        << "the registered folder is the application folder";
    // The registry entry stays as it was; removing the library is the only change, and it turns
    // the same load from E_FAIL into S_OK.
    std::filesystem::remove(registered.library());
    EXPECT_EQ(com::LoadServerModule(loaded.library(), module), com::S_OK)
        << "the loaded library's own folder is the application folder";
}

}  // namespace
