// The user of the scenario: loaded into the running workstation, it drives
// the shown main window through its real widgets (mouse and keys, the pages'
// own JavaScript), answers every box and dialog that opens the way a user
// would, and writes what each step saw to the results file:
//
//     step<TAB>name<TAB>ok|FAIL<TAB>what was seen
//     box<TAB>caption<TAB>text                 (every box that was answered)
//
// It finds the widgets by their object names and links only Qt. Its input
// comes from the environment: OSTREL_E2E_RESULTS (the results file),
// OSTREL_E2E_PLAN ("first-start" or "workflow"), OSTREL_E2E_SITE (the
// supplier's address), OSTREL_E2E_SERVE_PORT (the record server's port),
// OSTREL_E2E_OUT (a folder for the outputs of the programs it runs).
#include <dlfcn.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <optional>

namespace {

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

QString OneLine(QString text) {
    return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1String("\r\n"), QLatin1String("\\n"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\n"));
}

void Write(const QString& line) {
    QFile out(Env("OSTREL_E2E_RESULTS"));
    if (out.open(QIODevice::Append))
        out.write((line + QLatin1Char('\n')).toUtf8());
}

bool Wait(const std::function<bool()>& done, int ms = 60000) {
    return QTest::qWaitFor(done, ms);
}

// Answers the boxes and dialogs that open while it lives: a message box gets
// OK (or Yes), a dialog goes to the step's handler.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QWidget* window) : window_(window) {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(50);
    }

    std::function<void(QDialog&)> onDialog;
    QStringList seen;

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == window_ || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            const QString line =
                QStringLiteral("box\t") + OneLine(box->windowTitle()) + '\t' + OneLine(box->text());
            seen << line;
            Write(line);
            QAbstractButton* button = box->button(QMessageBox::Ok);
            if (!button)
                button = box->button(QMessageBox::Yes);
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().first();
            if (button)
                QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && onDialog) {
            Write(QStringLiteral("dialog\t") + OneLine(dialog->windowTitle()) + '\t' +
                  dialog->objectName());
            onDialog(*dialog);
        }
    }

    QWidget* window_;
    QTimer timer_;
};

class Scenario {
public:
    explicit Scenario(QWidget* window) : w_(window), boxes_(window) {}

    template <class T>
    T* Find(const char* name) const {
        return w_->findChild<T*>(QLatin1String(name));
    }

    void Step(const char* name, bool ok, const QString& seen) {
        Write(QStringLiteral("step\t%1\t%2\t%3")
                  .arg(QLatin1String(name), ok ? QStringLiteral("ok") : QStringLiteral("FAIL"),
                       OneLine(seen)));
    }

    // ---- the tree and the order list ----

    QTreeWidgetItem* Node(const QString& category, const QString& provider) const {
        auto* tree = Find<QTreeWidget>("TreeView");
        QTreeWidgetItem* root = tree ? tree->topLevelItem(0) : nullptr;
        for (int i = 0; root && i < root->childCount(); ++i) {
            QTreeWidgetItem* c = root->child(i);
            if (c->text(0) != category)
                continue;
            if (provider.isEmpty())
                return c;
            for (int j = 0; j < c->childCount(); ++j) {
                if (c->child(j)->text(0) == provider)
                    return c->child(j);
            }
        }
        return nullptr;
    }

    bool ClickTree(const QString& category, const QString& provider) {
        auto* tree = Find<QTreeWidget>("TreeView");
        QTreeWidgetItem* node = Node(category, provider);
        if (!node)
            return false;
        tree->expandItem(node->parent());
        tree->scrollToItem(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(node).center());
        return true;
    }

    static QStringList Column(QTableView* view, int column) {
        QStringList out;
        for (int r = 0; view && r < view->model()->rowCount(); ++r)
            out << view->model()->index(r, column).data().toString().trimmed();
        return out;
    }

    // The orders listed for the folder now shown.
    QStringList Orders() const { return Column(Find<QTableView>("sgList"), 1); }

    QRect OrderRect(const QString& order) const {
        auto* list = Find<QTableView>("sgList");
        const int row = Orders().indexOf(order);
        if (row < 0)
            return {};
        list->scrollTo(list->model()->index(row, 1));
        return list->visualRect(list->model()->index(row, 1));
    }

    // Lists category/Qorp and clicks the order's row (which ticks it).
    bool ClickOrder(const QString& category, const QString& order) {
        if (!ClickTree(category, QStringLiteral("Qorp")) ||
            !Wait([&] { return Orders().contains(order); }, 10000))
            return false;
        QTest::mouseClick(Find<QTableView>("sgList")->viewport(), Qt::LeftButton, {},
                          OrderRect(order).center());
        return true;
    }

    // Double-clicks the order in the list now shown; true once the grid
    // holds `rows` records.
    bool OpenOrder(const QString& order, int rows) {
        if (!Wait([&] { return Orders().contains(order); }, 10000))
            return false;
        QTest::mouseDClick(Find<QTableView>("sgList")->viewport(), Qt::LeftButton, {},
                           OrderRect(order).center());
        return Wait([&] { return GridColumn(QStringLiteral("ISBN")).size() == rows; });
    }

    // The record grid's column `title`.
    QStringList GridColumn(const QString& title) const {
        auto* grid = Find<QTableView>("sgData");
        if (!grid)
            return {};
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            if (grid->model()->headerData(c, Qt::Horizontal).toString().trimmed() == title)
                return Column(grid, c);
        }
        return {};
    }

    // ---- the browser ----

    QWebEngineView* ActivePage() const {
        auto* tabs = Find<QTabWidget>("PageWebs");
        QWidget* tab = tabs ? tabs->currentWidget() : nullptr;
        return tab ? tab->findChild<QWebEngineView*>() : nullptr;
    }

    // The value of a script run in the page, "" when it gave none in time.
    static QString Script(QWebEngineView* view, const QString& code) {
        if (!view)
            return {};
        std::optional<QString> result;
        view->page()->runJavaScript(code, [&result](const QVariant& v) { result = v.toString(); });
        Wait([&] { return result.has_value(); }, 10000);
        return result.value_or(QString());
    }

    // Brings the browser area to the front when the records are shown.
    void ShowWeb() {
        auto* web = Find<QWidget>("pnWeb");
        if (web && !web->isVisible())
            QTest::mouseClick(Find<QToolButton>("btnToWeb"), Qt::LeftButton);
    }

    // Types the address into the address bar and presses "转到".
    void Go(const QString& address) {
        ShowWeb();
        auto* edit = Find<QLineEdit>("edtAddress");
        edit->selectAll();
        QTest::keyClicks(edit, address);
        QTest::mouseClick(Find<QToolButton>("btnGo"), Qt::LeftButton);
    }

    bool PageShows(const QString& url, const QString& readyScript) {
        return Wait([&] {
            QWebEngineView* v = ActivePage();
            return v && v->url().toString() == url && Script(v, readyScript) == "true";
        });
    }

    // Clicks the link with the id where the page draws it.
    bool ClickLink(const QString& id) {
        QWebEngineView* view = ActivePage();
        const QString at =
            Script(view, QStringLiteral("(function(){var r=document.getElementById('%1')"
                                        ".getBoundingClientRect();return Math.round(r.x+3)+','+"
                                        "Math.round(r.y+r.height/2);})()")
                             .arg(id));
        const QStringList xy = at.split(QLatin1Char(','));
        QWidget* target = view ? view->focusProxy() : nullptr;
        if (xy.size() != 2 || !target)
            return false;
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(xy[0].toInt(), xy[1].toInt()));
        return true;
    }

    // Clicks a record-file link and confirms the new-download dialog with
    // provider Qorp and the given batch; true once the order is listed under
    // 已下载.
    bool Download(const QString& linkId, const QString& batch) {
        bool dialogSeen = false;
        boxes_.onDialog = [&](QDialog& d) {
            auto* provider = d.findChild<QComboBox*>(QStringLiteral("cbxProvider"));
            auto* serial = d.findChild<QLineEdit*>(QStringLiteral("edtOrderSerial"));
            auto* confirm = d.findChild<QPushButton*>(QStringLiteral("btnConfirm"));
            if (d.objectName() != QLatin1String("fmDownOpt") || !provider || !serial || !confirm)
                return;
            dialogSeen = true;
            provider->setCurrentIndex(provider->findText(QStringLiteral("Qorp")));
            serial->selectAll();
            QTest::keyClicks(serial, batch);
            QTest::mouseClick(confirm, Qt::LeftButton);
        };
        const bool clicked = ClickLink(linkId) && Wait([&] { return dialogSeen; }, 20000);
        boxes_.onDialog = nullptr;
        const QString order = batch + QStringLiteral(".mdb");
        return clicked && Wait([&] {
                   if (!ClickTree(QStringLiteral("已下载"), QStringLiteral("Qorp")))
                       return false;
                   QTest::qWait(100);
                   return Orders().contains(order);
               });
    }

    // ---- the steps ----

    void FirstStart() {
        auto* tree = Find<QTreeWidget>("TreeView");
        QStringList nodes;
        for (const char* category : {"已下载", "已查重", "已报订"}) {
            if (Node(QString::fromUtf8(category), QStringLiteral("Qorp")))
                nodes << QString::fromUtf8(category) + QStringLiteral("/Qorp");
        }
        const bool ok = w_->isVisible() && w_->windowTitle() == QStringLiteral("采访系统") &&
                        tree && tree->topLevelItem(0) &&
                        tree->topLevelItem(0)->text(0) == QStringLiteral("Ostrel采访系统") &&
                        nodes.size() == 3 && boxes_.seen.isEmpty();
        Step("window", ok,
             w_->windowTitle() + QStringLiteral(" tree: ") + nodes.join(QLatin1Char(' ')));
    }

    void DownloadAndOpen() {
        const QString catalogue = Env("OSTREL_E2E_SITE") + QStringLiteral("/catalogue");
        Go(catalogue);
        const bool shown =
            PageShows(catalogue, QStringLiteral("document.getElementById('gbk') !== null"));
        Step("catalogue", shown,
             QStringLiteral("address bar: %1 / tabs: %2 / page: %3")
                 .arg(Find<QLineEdit>("edtAddress")->text())
                 .arg(Find<QTabWidget>("PageWebs")->count())
                 .arg(ActivePage() ? ActivePage()->url().toString() : QStringLiteral("none")));
        if (!shown)
            return;

        const bool gbk = Download(QStringLiteral("gbk"), QStringLiteral("first"));
        const bool marc8 = Download(QStringLiteral("marc8"), QStringLiteral("latin"));
        Step("download", gbk && marc8, Orders().join(QLatin1Char(' ')));

        // A double click on the order opens its records in the grid.
        ClickTree(QStringLiteral("已下载"), QStringLiteral("Qorp"));
        const bool opened = OpenOrder(QStringLiteral("first.mdb"), 4);
        auto* serial = Find<QWidget>("lbSerialNum");
        Step("grid", opened,
             GridColumn(QStringLiteral("题名")).join(QLatin1Char('|')) + QStringLiteral(" / ") +
                 GridColumn(QStringLiteral("状态")).join(QLatin1Char('|')) + QStringLiteral(" / ") +
                 (serial ? serial->property("text").toString() : QString()));
    }

    // Ticks the second record, opens the grid's menu on it, picks "修改订数"
    // and enters 3.
    void Quantity() {
        auto* grid = Find<QTableView>("sgData");
        auto* menu = Find<QMenu>("mnuGrid");
        const int row = GridColumn(QStringLiteral("ISBN")).indexOf(QStringLiteral("9787111000028"));
        QAction* input = nullptr;
        for (QAction* a : menu ? menu->actions() : QList<QAction*>()) {
            if (a->text() == QStringLiteral("修改订数"))
                input = a;
        }
        if (!grid || row < 0 || !input) {
            Step("quantity", false, QStringLiteral("no such row or menu item"));
            return;
        }
        const QPoint at = grid->visualRect(grid->model()->index(row, 1)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        bool asked = false;
        boxes_.onDialog = [&](QDialog& d) {
            auto* edit = d.findChild<QLineEdit*>(QStringLiteral("edtInput"));
            auto* confirm = d.findChild<QPushButton*>(QStringLiteral("btnConfirm"));
            if (d.objectName() != QLatin1String("fmInputBox") || !edit || !confirm)
                return;
            asked = true;
            QTest::keyClicks(edit, QStringLiteral("3"));
            QTest::mouseClick(confirm, Qt::LeftButton);
        };
        // The menu runs its own loop: the item is clicked once it is open.
        QTimer pick;
        QObject::connect(&pick, &QTimer::timeout, [&] {
            if (QApplication::activePopupWidget() != menu)
                return;
            pick.stop();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(input).center());
        });
        pick.start(50);
        QContextMenuEvent context(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &context);
        pick.stop();
        boxes_.onDialog = nullptr;
        const bool changed = Wait(
            [&] { return GridColumn(QStringLiteral("订购数")).value(row) == QStringLiteral("3"); });
        Step("quantity", asked && changed,
             GridColumn(QStringLiteral("订购数")).join(QLatin1Char('|')));
    }

    void DuplicateCheck() {
        const int before = boxes_.seen.size();
        const bool clicked = ClickOrder(QStringLiteral("已下载"), QStringLiteral("first.mdb"));
        if (clicked)
            QTest::mouseClick(Find<QToolButton>("btnCheckDul"), Qt::LeftButton);
        const bool done =
            clicked && Wait([&] {
                return boxes_.seen.size() > before &&
                       boxes_.seen.last().endsWith(QStringLiteral("\t查重操作完毕！"));
            });
        // The checked order, opened from 已查重, shows its verdicts.
        ClickTree(QStringLiteral("已查重"), QStringLiteral("Qorp"));
        const bool moved = OpenOrder(QStringLiteral("first.mdb"), 4);
        // A picture of the window at this point (the checked order in the
        // grid), for a look by eye.
        if (const QString out = Env("OSTREL_E2E_OUT"); !out.isEmpty()) {
            const QSize size = w_->size();
            w_->resize(1180, 640);
            QApplication::processEvents();
            w_->grab().save(out + QStringLiteral("/mainwindow.png"));
            w_->resize(size);
            QApplication::processEvents();
        }
        Step("dupcheck", done && moved,
             QStringLiteral("已查重: ") + Orders().join(QLatin1Char(' ')) +
                 QStringLiteral(" / grid: ") +
                 GridColumn(QStringLiteral("状态")).join(QLatin1Char('|')));
    }

    // Serves the checked order and lets zoomsh read it.
    void Serving() {
        auto* server = Find<QToolButton>("btnServer");
        const bool clicked = ClickOrder(QStringLiteral("已查重"), QStringLiteral("first.mdb"));
        if (clicked)
            QTest::mouseClick(server, Qt::LeftButton);
        auto* log = Find<QPlainTextEdit>("Memo1");
        const bool running =
            server->isChecked() && log &&
            log->toPlainText().endsWith(QStringLiteral("Z39.50 Server Running..."));
        QProcess zoomsh;
        zoomsh.setProcessChannelMode(QProcess::MergedChannels);
        zoomsh.setStandardOutputFile(Env("OSTREL_E2E_OUT") + QStringLiteral("/zoomsh.out"));
        zoomsh.start(
            QStringLiteral("zoomsh"),
            {QStringLiteral("set preferredRecordSyntax usmarc"),
             QStringLiteral("connect 127.0.0.1:%1/Default").arg(Env("OSTREL_E2E_SERVE_PORT")),
             QStringLiteral("search @attr 1=7 9787111000011"), QStringLiteral("show 0 4"),
             QStringLiteral("quit")});
        const bool read = running && Wait([&] { return zoomsh.state() == QProcess::NotRunning; }) &&
                          zoomsh.exitCode() == 0;
        QTest::mouseClick(server, Qt::LeftButton);
        const bool stopped = !server->isChecked() &&
                             log->toPlainText().endsWith(QStringLiteral("Z39.50 Server Stop."));
        Step("serving", running && read && stopped,
             log ? log->toPlainText().split(QLatin1Char('\n')).mid(0, 4).join(QLatin1Char('|'))
                 : QString());
    }

    // Uploads the checked order from the supplier's page.
    void Upload() {
        const QString site = Env("OSTREL_E2E_SITE");
        auto* tabs = Find<QTabWidget>("PageWebs");
        ShowWeb();
        QWebEngineView* supplierPage = ActivePage();
        const int tabsBefore = tabs->count();
        const bool clicked = ClickOrder(QStringLiteral("已查重"), QStringLiteral("first.mdb"));
        if (clicked)
            QTest::mouseClick(Find<QToolButton>("btnUpload"), Qt::LeftButton);
        const QString orderPage = site + QStringLiteral("/expert/mytemp.php");
        const bool opened =
            clicked && Wait([&] {
                QWebEngineView* v = ActivePage();
                return tabs->count() == tabsBefore + 1 && v && v->url().toString() == orderPage;
            });
        ClickTree(QStringLiteral("已报订"), QStringLiteral("Qorp"));
        const bool filed = Wait([&] { return Orders().contains(QStringLiteral("first.mdb")); });
        // The reply's cookies belong to the supplier's page now.
        const QString cookies = Script(supplierPage, QStringLiteral("document.cookie"));
        const bool cookiesIn = cookies.contains(QStringLiteral("order=77")) &&
                               cookies.contains(QStringLiteral("lang=zh"));
        Step("upload", opened && filed && cookiesIn,
             QStringLiteral("page: ") +
                 (ActivePage() ? ActivePage()->url().toString() : QString()) +
                 QStringLiteral(" / cookies: ") + cookies + QStringLiteral(" / 已报订: ") +
                 Orders().join(QLatin1Char(' ')));
    }

    // An allowlisted page asks the bridge about two books.
    void Bridge() {
        const QString page = Env("OSTREL_E2E_SITE") + QStringLiteral("/check.html");
        ShowWeb();
        Go(page);
        QString answers;
        const bool answered = Wait([&] {
            QWebEngineView* v = ActivePage();
            if (!v || v->url().toString() != page)
                return false;
            answers = Script(v, QStringLiteral("document.getElementById('answers').textContent"));
            return !answers.isEmpty() && answers != QStringLiteral("asking");
        });
        Step("bridge", answered && answers == QStringLiteral("1 got|none"), answers);
    }

    // A second start of the launcher with an address hands the download to
    // this window, which fetches and imports it without asking.
    void HandOver() {
        const QString site = Env("OSTREL_E2E_SITE");
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("OSTREL_TEST_DRIVER"));
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.setStandardOutputFile(Env("OSTREL_E2E_OUT") + QStringLiteral("/second.out"));
        second.start(QCoreApplication::applicationFilePath(),
                     {site + QStringLiteral("/files/Qorp_handover.ISO"),
                      QStringLiteral("sid=S3ss10n"), site + QStringLiteral("/catalogue")});
        const bool ended = Wait([&] { return second.state() == QProcess::NotRunning; });
        const bool handed =
            ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
        const QString order = QStringLiteral("handover.ISO.mdb");
        const bool imported = handed && Wait([&] {
                                  if (!ClickTree(QStringLiteral("已下载"), QStringLiteral("Qorp")))
                                      return false;
                                  QTest::qWait(100);
                                  return Orders().contains(order);
                              });
        const bool opened = imported && OpenOrder(order, 1);
        Step("handover", opened,
             QStringLiteral("exit %1 / 已下载: ").arg(second.exitCode()) +
                 Orders().join(QLatin1Char(' ')) + QStringLiteral(" / grid: ") +
                 GridColumn(QStringLiteral("题名")).join(QLatin1Char('|')));
    }

    void Close() {
        const QStringList boxes = boxes_.seen;
        w_->close();
        Step("closed", !w_->isVisible(), QString::number(boxes.size()) + QStringLiteral(" boxes"));
    }

private:
    QWidget* w_;
    BoxAnswerer boxes_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void OstrelDriveWindow(QWidget* mainWindow) {
    // What the test library leaves with the application object is freed only
    // when that object ends, after the client library returned: this library
    // (and with it the test library) stays loaded until the process ends.
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&OstrelDriveWindow), &self) != 0 && self.dli_fname)
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    try {
        Scenario s(mainWindow);
        Wait([&] { return mainWindow->isVisible(); }, 10000);
        // Let the start-up's queued work (the first page, the tree) settle.
        QTest::qWait(300);
        s.FirstStart();
        if (Env("OSTREL_E2E_PLAN") == QLatin1String("workflow")) {
            s.DownloadAndOpen();
            s.Quantity();
            s.DuplicateCheck();
            s.Serving();
            s.Upload();
            s.Bridge();
            s.HandOver();
        }
        s.Close();
    } catch (const std::exception& e) {
        Write(QStringLiteral("step\tdriver\tFAIL\t") + QString::fromUtf8(e.what()));
        mainWindow->close();
    }
}
