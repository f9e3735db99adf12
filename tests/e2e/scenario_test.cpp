// A new user's first hour with the workstation, end to end, with real
// processes: the staged application folder copied into a temporary folder,
// the launcher started on it (the client inside it driven by the driver
// library through its real widgets), a supplier's web host, a Zebra
// catalogue and zoomsh. What the window showed comes back in the driver's
// results file; what the steps left on disk is checked here.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/workbench/settings/config.h"
#include "client/workbench/settings/moon.h"
#include "platform/tests/staged_app.h"
#include "supplier.h"
#include "zebracatalogue.h"

namespace {

namespace fs = std::filesystem;
using drovitest::CatalogueRecord;

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "e2e_scenario";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop (the supplier's host answers meanwhile) until `done`.
template <class F>
bool SpinUntil(F done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// An ISO 2709 file written by yaz-marcdump from its line format.
std::string MarcFile(const fs::path& dir, const std::string& name, const std::string& lines,
                     const QStringList& conversion) {
    Write(dir / (name + ".line"), lines);
    QProcess dump;
    dump.setWorkingDirectory(QString::fromStdString(dir.string()));
    dump.setStandardOutputFile(QString::fromStdString((dir / name).string()));
    dump.start("yaz-marcdump", QStringList{"-i", "line", "-o", "marc", "-f", "utf-8"} + conversion +
                                   QStringList{QString::fromStdString(name + ".line")});
    EXPECT_TRUE(dump.waitForFinished(30000) && dump.exitCode() == 0) << name;
    return Read(dir / name);
}

struct OrderRow {
    std::string isbn, title, count, status;
    bool operator==(const OrderRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const OrderRow& r) {
    return out << "{" << r.isbn << ", " << r.title << ", " << r.count << ", " << r.status << "}";
}

// The rows of an order database, read with SQLite itself.
std::vector<OrderRow> Rows(const fs::path& db) {
    std::vector<OrderRow> rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        ADD_FAILURE() << "cannot open " << db;
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "SELECT \"ISBN\", \"Title\", \"iBookCount\", \"iStatus\" FROM \"tbDownload\" ORDER BY "
        "rowid";
    if (sqlite3_prepare_v2(handle, sql, -1, &st, nullptr) == SQLITE_OK) {
        auto text = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            return t ? QByteArray(reinterpret_cast<const char*>(t)).trimmed().toStdString()
                     : std::string();
        };
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({text(0), text(1), text(2), text(3)});
    } else {
        ADD_FAILURE() << sqlite3_errmsg(handle);
    }
    sqlite3_finalize(st);
    sqlite3_close(handle);
    return rows;
}

// The driver's results: each step's outcome and what it saw, and the boxes.
struct DriverResults {
    std::map<std::string, std::pair<bool, std::string>> steps;
    std::vector<std::string> boxes;

    explicit DriverResults(const std::string& text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> parts;
            for (size_t start = 0;;) {
                const size_t tab = line.find('\t', start);
                parts.push_back(line.substr(start, tab - start));
                if (tab == std::string::npos)
                    break;
                start = tab + 1;
            }
            if (parts[0] == "step" && parts.size() == 4)
                steps[parts[1]] = {parts[2] == "ok", parts[3]};
            else if (parts[0] == "box" && parts.size() == 3)
                boxes.push_back(parts[1] + ": " + parts[2]);
        }
    }
    // "ok" or "FAIL", with what the step saw; "missing" when it never ran.
    std::string Outcome(const std::string& step) const {
        const auto s = steps.find(step);
        if (s == steps.end())
            return "missing";
        return (s->second.first ? "ok: " : "FAIL: ") + s->second.second;
    }
    bool Passed(const std::string& step) const {
        const auto s = steps.find(step);
        return s != steps.end() && s->second.first;
    }
};

// The books of the supplier's CNMARC file and what the catalogue holds.
const std::vector<CatalogueRecord> kOffered = {
    {"9787111000011", "数据库原理", "CNY25.00"},
    {"9787111000028", "Qt编程", "CNY45.00"},
    {"9787111000035", "采访工作手册", "CNY30.00"},
    {"9787111000042", "编目基础", "CNY20.00"},
};
const std::vector<CatalogueRecord> kHeld = {
    {"9787111000011", "数据库原理", "CNY25.00"},
    {"9787111000028", "Qt编程", "CNY50.00"},  // held at another price
    {"9787111000042", "编目基础", "20.00"},
};

class FirstHour : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        std::string pattern = (fs::temp_directory_path() / "ostrel-e2e-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        app_ = root_ / "app";
        platform::testing::CopyStagedApp(OSTREL_BUILD_APP_DIR, app_);
        for (const char* folder : {"run", "config", "home", "out", "files"})
            fs::create_directories(root_ / folder);
        ::chmod((root_ / "run").c_str(), 0700);
        servePort_ = drovitest::FreeLoopbackPort();
        site_ = std::make_unique<e2e::SupplierHost>();

        // The supplier's record files: CNMARC in GBK, MARC 21 in MARC-8,
        // CNMARC in UTF-8.
        const fs::path files = root_ / "files";
        site_->files["new-books.ISO"] = QByteArray::fromStdString(
            MarcFile(files, "gbk.iso", drovitest::MarcLines(kOffered), {"-t", "gbk"}));
        site_->files["imports.mrc"] = QByteArray::fromStdString(
            MarcFile(files, "marc8.mrc",
                     "00000nam a2200000 a 4500\n001 ocm0001\n020    $a 9780000000019\n"
                     "245 10 $a Caf\xC3\xA9 society\n\n",
                     {"-t", "marc8", "-l", "9=32"}));
        site_->files["Qorp_handover.ISO"] = QByteArray::fromStdString(MarcFile(
            files, "utf8.iso", drovitest::MarcLines({{"9787111000059", "目录学概论", "CNY12.00"}}),
            {"-t", "utf-8", "-l", "9=97"}));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts Hollin of the application folder with the driver and waits
    // for it to end. Its exit code, -1 when it did not end in time.
    int RunHollin(const char* plan, int limitMs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("OSTREL_APP_DIR");
        env.insert("OSTREL_SYSTEM_DIR", QString::fromStdString((root_ / "sys").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root_ / "run").string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root_ / "config").string()));
        env.insert("HOME", QString::fromStdString((root_ / "home").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        env.insert("OSTREL_PROMPT_LOG", QString::fromStdString((root_ / "prompts.log").string()));
        env.insert("OSTREL_TEST_DRIVER", E2E_DRIVER);
        env.insert("OSTREL_E2E_RESULTS", QString::fromStdString(ResultsFile().string()));
        env.insert("OSTREL_E2E_PLAN", plan);
        env.insert("OSTREL_E2E_SITE", site_->Base());
        env.insert("OSTREL_E2E_SERVE_PORT", QString::number(servePort_));
        env.insert("OSTREL_E2E_OUT", QString::fromStdString((root_ / "out").string()));
        fs::remove(ResultsFile());
        QProcess hollin;
        hollin.setProcessEnvironment(env);
        hollin.setProcessChannelMode(QProcess::MergedChannels);
        hollin.setStandardOutputFile(
            QString::fromStdString((root_ / "out" / (std::string(plan) + ".out")).string()));
        hollin.start(QString::fromStdString((app_ / "Hollin").string()), {});
        if (!SpinUntil([&] { return hollin.state() == QProcess::NotRunning; }, limitMs)) {
            hollin.kill();
            hollin.waitForFinished(10000);
            return -1;
        }
        return hollin.exitStatus() == QProcess::NormalExit ? hollin.exitCode() : -1;
    }

    fs::path ResultsFile() const { return root_ / "out" / "results.txt"; }
    fs::path Order(const char* category, const char* name) const {
        return app_ / "Main" / category / "Qorp" / name;
    }
    std::string Output(const char* name) const { return Read(root_ / "out" / name); }

    // What a site administrator sets before the first real work: the
    // catalogue of the duplicate check (host settings in the system folder),
    // the record server's address, the supplier's host and the pages that may
    // use the bridge.
    void Configure(int cataloguePort) {
        Write(root_ / "sys" / "marvo.ini",
              drovitest::CatalogueHostSettings() +
                  "[ZoomSvr]\nlisten=tcp:127.0.0.1:" + std::to_string(servePort_) + "\n");
        drovi::TMoon config;
        ASSERT_TRUE(config.LoadFromFile(app_ / "Bin" / "Config.xml"));
        // The port goes with the host, where the bridge reads it too.
        drovi::config::WriteZServer(
            config, {u"127.0.0.1:" + QString::number(cataloguePort).toStdU16String(), u"",
                     u"Default", u"", u""});
        ASSERT_TRUE(config.SaveToFile(app_ / "Bin" / "Config.xml"));
        Write(app_ / "Bin" / "Qorp.ini",
              "[Supplier]\nHost=127.0.0.1\nPort=" + std::to_string(site_->Port()) + "\n");
        Write(app_ / "Bin" / "Bridge.ini", "[Pages]\nAllow=" + site_->Base().toStdString() + "\n");
    }

    fs::path root_;
    fs::path app_;
    int servePort_ = 0;
    std::unique_ptr<e2e::SupplierHost> site_;  // made once the application object exists
};

TEST_F(FirstHour, FromTheFirstStartToAnUploadedOrder) {
    // ---- the first start on a fresh folder ----
    ASSERT_FALSE(fs::exists(root_ / "sys"));
    ASSERT_EQ(RunHollin("first-start", 90000), 0) << Output("first-start.out");
    {
        const DriverResults first(Read(ResultsFile()));
        EXPECT_TRUE(first.Passed("window")) << first.Outcome("window");
        EXPECT_TRUE(first.Passed("closed")) << first.Outcome("closed");
        EXPECT_EQ(first.boxes, std::vector<std::string>{}) << "no box on the first start";
    }
    EXPECT_EQ(Read(root_ / "prompts.log"), "");
    // The system folder with the registrations of both in-process servers.
    const std::string registry = Read(root_ / "sys" / "registry.dat");
    EXPECT_NE(registry.find("Fennwick.CheckDup"), std::string::npos) << registry.substr(0, 2000);
    EXPECT_NE(registry.find("libzoom.so"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(app_ / "Download"));
    EXPECT_FALSE(fs::exists(app_ / "Bin" / "Requests"))
        << "a start without an address queues nothing";

    // ---- the workflow ----
    drovitest::ZebraCatalogue catalogue(root_ / "zebra", kHeld);
    Configure(catalogue.Port());
    EXPECT_EQ(RunHollin("workflow", 200000), 0) << Output("workflow.out");
    const DriverResults run(Read(ResultsFile()));
    SCOPED_TRACE(Read(ResultsFile()));
    // The window as the driver saw it after the check, kept beside the tests.
    {
        std::error_code ec;
        fs::copy_file(root_ / "out" / "mainwindow.png",
                      fs::read_symlink("/proc/self/exe").parent_path() / "e2e-mainwindow.png",
                      fs::copy_options::overwrite_existing, ec);
    }
    for (const char* step : {"window", "catalogue", "download", "grid", "quantity", "dupcheck",
                             "serving", "upload", "bridge", "handover", "closed"})
        EXPECT_TRUE(run.Passed(step)) << step << " " << run.Outcome(step);
    EXPECT_EQ(run.boxes, std::vector<std::string>{"提示: 查重操作完毕！"});
    EXPECT_EQ(Read(root_ / "prompts.log"), "");

    // The record files were fetched within the catalogue's session.
    const QByteArray catalogueUrl = (site_->Base() + "/catalogue").toUtf8();
    for (const QByteArray path :
         {"/files/new-books.ISO", "/files/imports.mrc", "/files/Qorp_handover.ISO"}) {
        const auto got = site_->RequestsFor(path);
        ASSERT_EQ(got.size(), 1) << path.toStdString();
        EXPECT_TRUE(got[0].Header("cookie").contains(e2e::SupplierHost::kSession))
            << got[0].head.toStdString();
        EXPECT_EQ(got[0].Header("referer"), catalogueUrl) << path.toStdString();
    }

    // The order went 已下载 -> 已查重 -> 已报订 with its quantity and verdicts.
    EXPECT_FALSE(fs::exists(Order("已下载", "first.mdb")));
    EXPECT_FALSE(fs::exists(Order("已查重", "first.mdb")));
    const std::vector<OrderRow> ordered = {
        {"9787111000011", "数据库原理", "", "疑似重复"},
        {"9787111000028", "Qt编程", "3", "已查重"},
        {"9787111000035", "采访工作手册", "", "已查重"},
        {"9787111000042", "编目基础", "", "疑似重复"},
    };
    EXPECT_EQ(Rows(Order("已报订", "first.mdb")), ordered);
    // What the grid showed: the titles read from GBK, the new quantity, the
    // verdicts of the checked order, the hand-over's title read from UTF-8.
    const std::pair<const char*, const char*> shown[] = {
        {"grid",
         "数据库原理|Qt编程|采访工作手册|编目基础 / 未查重|未查重|未查重|未查重 / 批号：first"},
        {"quantity", "|3||"},
        {"dupcheck", "grid: 疑似重复|已查重|已查重|疑似重复"},
        {"handover", "grid: 目录学概论"},
    };
    for (const auto& [step, text] : shown)
        EXPECT_NE(run.Outcome(step).find(text), std::string::npos) << run.Outcome(step);
    // The MARC-8 file and the hand-over's UTF-8 file became orders too, and
    // nothing downloaded was left behind.
    EXPECT_EQ(Rows(Order("已下载", "latin.mdb")), (std::vector<OrderRow>{{"", "", "", "未查重"}}))
        << "MARC 21 fields are not in the CNMARC columns";
    EXPECT_EQ(Rows(Order("已下载", "handover.ISO.mdb")),
              (std::vector<OrderRow>{{"9787111000059", "目录学概论", "", "未查重"}}));
    EXPECT_TRUE(fs::is_empty(app_ / "Download"));

    // zoomsh read the served order.
    const std::string zoomsh = Output("zoomsh.out");
    EXPECT_NE(zoomsh.find(": 4 hits"), std::string::npos) << zoomsh;
    for (const CatalogueRecord& book : kOffered)
        EXPECT_NE(zoomsh.find(book.Isbn), std::string::npos) << book.Isbn << "\n" << zoomsh;

    // The upload: one multipart request with the session, the checked ISBNs
    // only; the supplier's reply kept in Temp/.
    const auto uploads = site_->RequestsFor("/expert/tempimport.php");
    ASSERT_EQ(uploads.size(), 1);
    const e2e::SiteRequest& upload = uploads[0];
    EXPECT_EQ(upload.method, "POST");
    EXPECT_TRUE(upload.Header("cookie").contains(e2e::SupplierHost::kSession))
        << upload.head.toStdString();
    const QByteArray type = upload.Header("content-type");
    ASSERT_TRUE(type.startsWith("multipart/form-data; boundary=")) << type.toStdString();
    const QByteArray boundary = type.mid(type.indexOf('=') + 1);
    // (a line end before the first boundary is the preamble)
    EXPECT_TRUE(upload.body.trimmed().startsWith("--" + boundary)) << upload.body.toStdString();
    EXPECT_TRUE(upload.body.trimmed().endsWith("--" + boundary + "--"))
        << upload.body.toStdString();
    EXPECT_TRUE(upload.body.contains("9787111000028") && upload.body.contains("9787111000035"));
    EXPECT_FALSE(upload.body.contains("9787111000011") || upload.body.contains("9787111000042"))
        << "books that may be held are not ordered";
    EXPECT_TRUE(fs::exists(app_ / "Temp" / "tempimport.php"));
    EXPECT_EQ(site_->RequestsFor("/expert/mytemp.php").size(), 1);
    EXPECT_EQ(site_->RequestsFor("/check.html").size(), 1);
}

}  // namespace
