// TfmIndex: the client's main window. It holds the widgets, the window's own
// objects (downloader, loader, Z39.50 driver, folder manager, grid store,
// column layout) and the command areas, which it creates and wires; it
// receives the private messages and the launcher's requests.
#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/messages.h"

class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWebEngineView;

namespace core {
class TDataAccess;
}
namespace platform::qt {
class ClassServer;
class MessageWindow;
}  // namespace platform::qt
namespace workbench {
class TDownloader;
class TZoom;
}  // namespace workbench

namespace drovi {

class StringGridView;
class TColumnConfig;
class TDossier;
class TDllLoader;
class TDragAndDropOLE;
class OrderFolders;
class RecordGrid;
class BrowserTabs;
class DownloadRequests;
class DupCheck;
class RecordServing;
class StatusLine;
class UploadCommand;

/// The private messages of the main window.
inline constexpr uint32_t WM_NEWREQUEST = 0x9980;
inline constexpr uint32_t WM_SERVERREQUEST = 0x1011;
inline constexpr uint32_t WM_DOWNLOADNEXT = 0xA001;
inline constexpr uint32_t WM_FREECONTROL = 0x9900;
inline constexpr uint32_t WM_UPLOADDONE = 0xB600;

/// The window class the launcher finds the running client by.
inline constexpr const char* kWindowClassName = "DroviIndex_2008";

class TfmIndex : public QWidget {
    Q_OBJECT
public:
    explicit TfmIndex(QWidget* parent = nullptr);
    ~TfmIndex() override;

    // ---- widgets, as nested on the form ----
    QToolBar* barTools;
    QFrame* pnLeft;
    QFrame* pnLeftHead;
    QLabel* lbListArea;
    QToolButton* btnHideLeft;
    QFrame* pnList;
    QFrame* PnSubscription;
    QFrame* pnOrders;
    QTreeWidget* TreeView;
    QFrame* pnHideWeb;
    QWebEngineView* WebTemp = nullptr;  // made by the browser tabs
    QFrame* pnSplitterLeft;
    QFrame* pnClient;
    QFrame* pnWork;
    QFrame* pnOperation;
    QToolBar* barCheckDul;
    QToolButton* btnCheckDul;
    QToolButton* btnServer;
    QToolButton* btnCheckDulSetting;
    QToolButton* btnUpload;
    QToolButton* btnAbout;
    QToolButton* btnHideWork;
    /// Shown at the start of the tool row while the list area is hidden; a
    /// click brings the list area back.
    QToolButton* btnShowLeft;
    StringGridView* sgList;
    QPlainTextEdit* Memo1;
    QFrame* pnSplitterTop;
    QStackedWidget* pnRecordOrWeb;  // PnMore and pnWeb share this place
    QFrame* PnMore;
    QFrame* PnSerialTitle;
    QLabel* lbSerialNum;
    QToolButton* btnToWeb;
    QToolButton* SpeedButton1;
    StringGridView* sgData;
    QFrame* pnWeb;
    QFrame* pnWebTools;
    QToolBar* barWebControl;
    QToolButton* btnToList;
    QToolButton* btnHideWeb;
    QToolButton* btnWebGoBack;
    QToolButton* btnWebGoForward;
    QToolButton* btnWebRefresh;
    QToolButton* btnWebStop;
    QToolButton* btnWebHome;
    QFrame* PnAddress;
    QLabel* lbAddress;
    QLineEdit* edtAddress;
    QToolButton* btnGo;
    QToolButton* btnClose;
    QTabWidget* PageWebs;
    QWidget* tabIndex;
    QWebEngineView* WebBrowser = nullptr;  // made by the browser tabs, in tabIndex
    QStatusBar* barStatus;
    QLabel* barStatusPanel0;
    QLabel* barStatusPanel1;
    QMenu* mnuWebPage;
    QMenu* mnuLists;
    QMenu* mnuTree;
    QMenu* mnuGrid;
    QList<QIcon> imgList;
    QList<QIcon> ilStatus;
    QList<QIcon> ilTree;

    // ---- own fields ----
    QString HomePage;
    QString SelCategory;
    QString SelProvider;
    int SplitterX = 0;
    int SplitterY = 0;
    std::unique_ptr<TDragAndDropOLE> DropTarget;
    std::unique_ptr<workbench::TDownloader> Downloader;
    QStringList Categories;
    QStringList Providers;
    std::unique_ptr<workbench::TZoom> Zoom;  // null when the gateway cannot be used
    std::unique_ptr<TDossier> Dossier;
    QList<QPointer<QWidget>> OwnedControls;
    std::unique_ptr<TDllLoader> Loader;
    std::unique_ptr<core::TDataAccess> GridStore;
    int OrderColumn = 0;
    std::unique_ptr<TColumnConfig> ColumnConfig;
    std::filesystem::path AppFolder;  // ends with a separator

    /// The status bar's text panel (barStatusPanel1), as the window's work uses it.
    std::unique_ptr<StatusLine> status;

    // ---- command areas ----
    std::unique_ptr<OrderFolders> folders;
    std::unique_ptr<RecordGrid> grid;
    std::unique_ptr<BrowserTabs> browser;
    std::unique_ptr<DownloadRequests> requests;
    std::unique_ptr<DupCheck> dupcheck;
    std::unique_ptr<RecordServing> serving;
    std::unique_ptr<UploadCommand> upload;

    /// \brief The window's message handle: the handle given to the provider
    /// modules, the record server and the class channel.
    platform::messages::Handle Handle() const;
    /// \brief Listening on the per-user class channel under kWindowClassName.
    bool ListeningForLauncher() const;

    /// \brief An order has changed (`now` is `was`) or moved from `was` to
    /// `now` (empty: it is gone): the record grid, the status bar's text and
    /// the uploads that name it follow it.
    void OrderMoved(const QString& was, const QString& now);

    /// \brief Appends a line to the log (Memo1).
    void Log(const QString& text);

    /// \brief The application folder followed by a relative path ("Bin/Provider.bin").
    std::filesystem::path AppPath(const char* relative) const;

    // ---- layout handlers ----
    void btnHideLeftClick();
    void pnSplitterLeftMouseDown();
    void btnHideWorkClick();
    void btnHideWebClick();
    void btnToWebClick();
    void btnToListClick();
    void btnAboutClick();
    void btnCheckDulSettingClick();
    /// \brief pnWork's height (the work area).
    int WorkHeight() const;
    void SetWorkHeight(int height);
    int LeftWidth() const;
    void SetLeftWidth(int width);
    /// \brief True when the record area (PnMore) is in front, false for pnWeb.
    bool RecordAreaInFront() const;

    /// \brief Handles one private message as the window's message loop does.
    intptr_t HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam);
    void WMFreeControl(intptr_t wParam);

    /// \brief The close question's rule: the window may close without asking.
    bool MayCloseWithoutAsking() const;

    /// \brief Loads the provider modules of the provider list.
    void LoadProviderModules();

signals:
    /// The window has closed (the modal loop ends).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWidgets();
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    void FormResize();
    void pnClientResize();
    void DownloadLog(const QString& text);
    void DownloadError(int socketError);

    std::unique_ptr<platform::qt::MessageWindow> messageWindow_;
    std::unique_ptr<platform::qt::ClassServer> classServer_;
    bool classListening_ = false;
    bool closedDown_ = false;
};

/// \brief Creates the main window, shows it maximised and runs it until it
/// closes, on the calling (GUI) thread. Creates the application object when
/// there is none yet.
bool RunMainWindow();

}  // namespace drovi
