// The main window as the order commands' tests use it: a private application
// folder with the gateway registered, one provider ("Shop"), orders made
// through the order store, and the tree and the order list clicked the way
// a user clicks them.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "client/drovi/mainwindow.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/grid/stringgridex.h"
#include "client/workbench/settings/config.h"
#include "orderfixture.h"
#include "platform/codepage.h"
#include "platform/com/hresult.h"
#include "testsupport.h"
#include "zebracatalogue.h"

namespace drovi::testing {

using drovitest::OrderedBook;
using drovitest::Statuses;

/// \brief Registers the gateway (libzoom.so of the build) in the current
/// system folder; false when it is not built.
inline bool RegisterGateway() {
    static void* gateway =
        ::dlopen((std::filesystem::path(OSTREL_BUILD_APP_DIR) / "libzoom.so").c_str(), RTLD_NOW);
    if (!gateway)
        return false;
    auto reg =
        reinterpret_cast<platform::com::HRESULT (*)()>(::dlsym(gateway, "DllRegisterServer"));
    return reg && reg() == platform::com::S_OK;
}

/// \brief Writes an order database as the order import does.
inline void MakeOrder(const std::filesystem::path& file, const std::vector<OrderedBook>& books) {
    ASSERT_EQ(drovitest::WriteOrder(file, books), "");
}

/// \brief Points Bin/Config.xml's ZServer at host:port, database "Default".
inline void PointCheckAt(const std::filesystem::path& bin, int port) {
    TMoon doc;
    doc.LoadFromFile(bin / "Config.xml");
    config::EnsureDefaultElements(doc);
    config::WriteZServer(doc, {u"127.0.0.1", platform::codepage::FromUtf8(std::to_string(port)),
                               u"Default", u"", u""});
    ASSERT_TRUE(doc.SaveToFile(bin / "Config.xml"));
}

/// \brief A catalogue holding one book (9787111000011, 数据库原理), so that a
/// check gets as far as the order: Bin/Config.xml points at it, and marvo.ini
/// asks it for MARC records and then holds `moreSettings`.
inline std::unique_ptr<drovitest::ZebraCatalogue> StartOneBookCatalogue(
    const TempAppFolder& folder, const std::string& moreSettings = {}) {
    auto catalogue = std::make_unique<drovitest::ZebraCatalogue>(
        folder.root() / "zebra",
        std::vector<drovitest::CatalogueRecord>{{"9787111000011", "数据库原理", "25"}});
    PointCheckAt(folder.bin(), catalogue->Port());
    WriteFile(folder.root() / "sys" / "marvo.ini",
              drovitest::CatalogueHostSettings() + moreSettings);
    return catalogue;
}

class CommandWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(RegisterGateway()) << "the gateway is not built";
        // One provider, served by a module without upload of its own; tests
        // of the upload put the order module in its place.
        std::filesystem::copy_file(
            std::filesystem::path(DROVI_TEST_MODULE_DIR) / "libtestprov_full.so",
            folder_.bin() / "libShop.so");
        WriteFile(folder_.bin() / "Provider.bin", ProviderLine() + "\r\n");
    }
    void TearDown() override { window_.reset(); }

    virtual std::string ProviderLine() { return "Shop=libShop.so"; }

    std::filesystem::path Order(const char* category, const char* name) const {
        return folder_.path() / "Main" / category / "Shop" / name;
    }

    TfmIndex& Window() {
        if (!window_) {
            window_ = std::make_unique<TfmIndex>();
            window_->show();
        }
        return *window_;
    }

    /// \brief Clicks a node of the tree: a category, or a provider below one.
    void ClickTree(const QString& category, const QString& provider = {}) {
        QTreeWidget& tree = *Window().TreeView;
        QTreeWidgetItem* root = tree.topLevelItem(0);
        ASSERT_NE(root, nullptr);
        QTreeWidgetItem* node = nullptr;
        for (int i = 0; i < root->childCount() && !node; ++i) {
            if (root->child(i)->text(0) == category)
                node = root->child(i);
        }
        ASSERT_NE(node, nullptr) << category.toStdString();
        if (!provider.isEmpty()) {
            tree.expandItem(node);
            QTreeWidgetItem* child = nullptr;
            for (int i = 0; i < node->childCount() && !child; ++i) {
                if (node->child(i)->text(0) == provider)
                    child = node->child(i);
            }
            ASSERT_NE(child, nullptr) << provider.toStdString();
            node = child;
        }
        tree.scrollToItem(node);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node).center());
        QCoreApplication::processEvents();
    }

    /// \brief Clicks the order list's row of the order `name` (which ticks it).
    void ClickOrder(const QString& name) {
        StringGridView& list = *Window().sgList;
        const TStringGridEx& grid = list.Grid();
        int row = -1;
        for (int r = 1; r < grid.RowCount() && row < 0; ++r) {
            if (QString::fromStdU16String(grid.Cell(1, r)) == name)
                row = r;
        }
        ASSERT_GT(row, 0) << name.toStdString() << " is not listed";
        const QPoint at = list.visualRect(list.model()->index(row - 1, 1)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }

    TempAppFolder folder_;
    PromptLog prompts_;
    std::unique_ptr<TfmIndex> window_;
};

}  // namespace drovi::testing
