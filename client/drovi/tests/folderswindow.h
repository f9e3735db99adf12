// The main window over a temporary application folder for the tests of the
// order folders and the record grid, with the steps a user takes on the tree,
// the order list, the record grid and their popup menus; and real order
// databases made by the order module's TypeTrans.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/drovi/mainwindow.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/recordgrid.h"
#include "client/workbench/grid/gridview.h"
#include "orderrecords.h"
#include "platform/codepage.h"
#include "testsupport.h"

namespace drovi::testing {

// ---- order databases ---------------------------------------------------------

/// \brief Imports the books into the order database `db` (under the current
/// application folder's Main/) with TypeTrans of the order module in `module`;
/// the module's answer, "" on success.
inline std::string ImportBooks(const std::filesystem::path& module, const std::vector<Book>& books,
                               const std::filesystem::path& db) {
    const std::filesystem::path iso = db.parent_path() / (db.stem().string() + ".iso");
    WriteIsoFile(iso, books);
    // The module stays loaded for the life of the process, as in the client.
    static void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return "cannot load the order module";
    using TypeTransFn = const char* (*)(const char*, const char*, const char*);
    auto fn = reinterpret_cast<TypeTransFn>(dlsym(handle, "TypeTrans"));
    std::string answer = fn ? fn(iso.c_str(), db.c_str(), "") : "TypeTrans is missing";
    std::filesystem::remove(iso);
    return answer;
}

/// \brief The order module of the build's application folder.
inline std::filesystem::path BuiltOrderModule() {
    return std::filesystem::path(OSTREL_BUILD_APP_DIR) / "Bin" / "libQorp.so";
}

/// \brief Column values of table tbDownload in rowid order, read with SQLite.
inline std::vector<std::string> ColumnOf(const std::filesystem::path& db,
                                         const std::string& column) {
    std::vector<std::string> values;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const std::string sql = "SELECT \"" + column + "\" FROM tbDownload ORDER BY rowid";
        if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(st, 0);
                values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(conn);
    return values;
}

// ---- the window ----------------------------------------------------------------

/// \brief 8-bit text in the system code page.
inline std::string Gbk(const char* utf8) {
    return platform::codepage::ToGbk(platform::codepage::FromUtf8(utf8));
}

/// The files a test window starts from.
struct WindowFiles {
    std::string providers;   // Bin/Provider.bin (UTF-8 here, written in GBK); empty: no file
    std::string categories;  // Bin/Tree.bin likewise
    std::vector<std::string> folders;  // made under Main/ before the window opens
    std::string columns;               // Bin/Title.xml likewise; empty: the staged one
};

/// \brief A main window over its own application folder; every box it shows
/// is answered through `prompts`.
class FolderWindow {
public:
    explicit FolderWindow(const WindowFiles& files) {
        App();
        // An empty home page keeps the browser on about:blank.
        std::filesystem::remove(folder.bin() / "Config.xml");
        if (!files.providers.empty())
            WriteFile(folder.bin() / "Provider.bin", Gbk(files.providers.c_str()));
        if (!files.categories.empty())
            WriteFile(folder.bin() / "Tree.bin", Gbk(files.categories.c_str()));
        if (!files.columns.empty())
            WriteFile(folder.bin() / "Title.xml", Gbk(files.columns.c_str()));
        for (const std::string& f : files.folders)
            std::filesystem::create_directories(Main() / f);
        window = std::make_unique<TfmIndex>();
        window->resize(1000, 700);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        prompts.Clear();  // the loader's boxes about provider modules that are not there
    }
    ~FolderWindow() {
        window.reset();
        QApplication::processEvents();
    }

    std::filesystem::path Main() const { return folder.path() / "Main"; }
    QTreeWidget& Tree() { return *window->TreeView; }
    OrderFolders& folders() { return *window->folders; }
    TStringGridEx& List() { return window->sgList->Grid(); }
    TStringGridEx& Records() { return window->sgData->Grid(); }

    /// The node reached by the texts from the root's children down.
    QTreeWidgetItem* Node(std::initializer_list<const char*> texts) {
        QTreeWidgetItem* node = Tree().topLevelItem(0);
        for (const char* t : texts) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; node && i < node->childCount() && !next; ++i) {
                if (node->child(i)->text(0) == QString::fromUtf8(t))
                    next = node->child(i);
            }
            node = next;
        }
        return node;
    }

    /// The centre of a node in the tree's viewport, its parents expanded.
    QPoint NodeCentre(QTreeWidgetItem* node) {
        for (QTreeWidgetItem* p = node->parent(); p; p = p->parent())
            p->setExpanded(true);
        Tree().scrollToItem(node);
        return Tree().visualItemRect(node).center();
    }

    void ClickNode(QTreeWidgetItem* node) {
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, NodeCentre(node));
    }

    /// \brief Opens a popup menu by a context-menu request at `pos` of
    /// `target` and, once it shows, lets `inspect` look at it and clicks the
    /// items of `path` in turn (a submenu opens on its item). False when an
    /// item was missing, hidden or disabled (the menu is then closed).
    static bool ContextMenu(QWidget* target, QPoint pos, QMenu* menu, const QStringList& path,
                            const std::function<void(QMenu&)>& inspect = {}) {
        bool done = false;
        bool chosen = false;
        QTimer::singleShot(0, [&] {
            SpinUntil([&] { return menu->isVisible(); }, 5000);
            if (inspect)
                inspect(*menu);
            QMenu* current = menu;
            for (const QString& text : path) {
                QAction* item = nullptr;
                for (QAction* a : current->actions()) {
                    if (a->text() == text)
                        item = a;
                }
                if (!item || !item->isVisible() || !item->isEnabled()) {
                    menu->close();
                    done = true;
                    return;
                }
                QTest::mouseClick(current, Qt::LeftButton, {},
                                  current->actionGeometry(item).center());
                if (item->menu()) {
                    SpinUntil([&] { return item->menu()->isVisible(); }, 5000);
                    current = item->menu();
                }
            }
            if (path.isEmpty())
                menu->close();
            chosen = true;
            done = true;
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, target->mapToGlobal(pos));
        QApplication::sendEvent(target, &event);
        SpinUntil([&] { return done && !menu->isVisible(); }, 10000);
        return chosen && !path.isEmpty();
    }

    /// \brief A right click on a node choosing `path` of the tree menu.
    bool TreeMenu(QTreeWidgetItem* node, const QStringList& path,
                  const std::function<void(QMenu&)>& inspect = {}) {
        const QPoint at = node ? NodeCentre(node) : QPoint(5, Tree().viewport()->height() - 5);
        return ContextMenu(Tree().viewport(), at, window->mnuTree, path, inspect);
    }

    /// The centre of a data cell of a grid view.
    static QPoint CellCentre(StringGridView& view, int row, int col) {
        view.Sync();
        view.scrollTo(view.model()->index(row - 1, col));
        return view.visualRect(view.model()->index(row - 1, col)).center();
    }

    /// \brief A double click as the window system delivers it: a press and a
    /// release, then the double-click event and its release.
    static void DoubleClick(QWidget* target, QPoint at) {
        QTest::mousePress(target, Qt::LeftButton, {}, at);
        QTest::mouseRelease(target, Qt::LeftButton, {}, at);
        QTest::mouseDClick(target, Qt::LeftButton, {}, at);
        QTest::mouseRelease(target, Qt::LeftButton, {}, at);
    }

    static void ClickCell(StringGridView& view, int row, int col, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, mods, CellCentre(view, row, col));
    }

    /// \brief The popup menu of a grid view at its current row.
    static bool GridMenu(StringGridView& view, QMenu* menu, const QStringList& path) {
        return ContextMenu(view.viewport(), CellCentre(view, view.Grid().Row(), 1), menu, path);
    }

    /// The texts of the prompts shown since the last Clear.
    std::vector<QString> Shown() { return prompts.Texts(); }

    TempAppFolder folder;
    PromptLog prompts;
    std::unique_ptr<TfmIndex> window;
};

}  // namespace drovi::testing
