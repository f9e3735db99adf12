// The main window as the order commands' tests use it: a private application
// folder with the gateway registered, one provider ("Shop"), orders made
// through the order store, and the tree and the order list clicked the way
// a user clicks them.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/core/mrcfield.h"
#include "client/drovi/mainwindow.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/grid/stringgridex.h"
#include "client/workbench/settings/config.h"
#include "platform/codepage.h"
#include "platform/com/hresult.h"
#include "testsupport.h"

namespace drovi::testing {

/// One ordered book; an empty value leaves its subfield out.
struct OrderedBook {
    std::u16string Isbn;
    std::u16string Title;
    std::u16string Price;
    std::u16string Status = u"未查重";
};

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
    std::filesystem::create_directories(file.parent_path());
    core::TDataAccess store;
    store.LoadTemplate(core::GetExeDir() / "Bin" / "cnmarc.xml");
    store.SetFileName(platform::codepage::FromUtf8(file.string()));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.BuildColumnsFromTemplate();
    std::vector<std::u16string> columns;
    store.GetColumns(columns);
    store.PrepareAppend();
    for (const OrderedBook& b : books) {
        const std::map<std::u16string, std::u16string> values = {
            {u"ISBN", b.Isbn}, {u"Title", b.Title}, {u"Price", b.Price}, {u"iStatus", b.Status}};
        std::u16string lines;
        for (const auto& c : columns) {
            const auto v = values.find(c);
            lines += core::TModifier::EscapeValue(v == values.end() ? u"" : v->second) + u"\r\n";
        }
        ASSERT_TRUE(store.AppendRecord(store.ValuesToXml(lines)));
    }
    store.Close();
    ASSERT_FALSE(store.HasError()) << platform::codepage::ToUtf8(store.ErrorText());
}

/// \brief The iStatus of every record of an order, in table order.
inline std::vector<std::u16string> Statuses(const std::filesystem::path& file) {
    core::TDataAccess store;
    store.LoadTemplate(core::GetExeDir() / "Bin" / "cnmarc.xml");
    store.SetFileName(platform::codepage::FromUtf8(file.string()));
    store.LoadTableNames();
    store.SetTableName(u"tbDownload");
    store.LoadColumns();
    store.Open();
    std::vector<std::u16string> out;
    for (store.First(); !store.Eof(); store.Next())
        out.push_back(core::GetMarcValue(store.GetCurrentRecord(), core::CnmarcPaths::Status));
    store.Close();
    return out;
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
