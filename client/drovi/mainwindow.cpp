/*
 * Builds the main window and runs it until it closes. The constructor lays out the widgets, opens
 * the message window and creates the area objects; FormCreate then loads settings, lists and
 * modules in a fixed order, since later steps use what earlier ones stored. Afterwards control
 * arrives through button signals, the event filter, downloader callbacks, and messages that
 * HandleMessage passes to the area concerned. Closing asks about running downloads and unanswered
 * uploads, then FormClose unloads the modules, and the destructor drops the areas before the
 * shared objects.
 */
#include "client/drovi/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPolygonF>

#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "client/core/bom.h"
#include "client/core/dataaccess.h"
#include "client/drovi/aboutbox.h"
#include "client/drovi/browsertabs.h"
#include "client/drovi/dllloader.h"
#include "client/drovi/downloadrequests.h"
#include "client/drovi/droptarget.h"
#include "client/drovi/dupcheck.h"
#include "client/drovi/layoutrules.h"
#include "client/drovi/orderfolders.h"
#include "client/drovi/ordersweep.h"
#include "client/drovi/prompts.h"
#include "client/drovi/recordgrid.h"
#include "client/drovi/serving.h"
#include "client/drovi/setting.h"
#include "client/drovi/statusline.h"
#include "client/drovi/upload.h"
#include "client/workbench/download/downloader.h"
#include "client/workbench/grid/gridview.h"
#include "client/workbench/settings/columnconfig.h"
#include "client/workbench/settings/config.h"
#include "client/workbench/settings/dossier.h"
#include "client/workbench/settings/moon.h"
#include "client/workbench/zoomdriver/uzoom.h"
#include "platform/fsutil.h"
#include "platform/qt/classserver.h"
#include "platform/qt/messagewindow.h"
#include "platform/qt/translations.h"

namespace drovi {
namespace {

// The size limit handed to ReadFile for Bin/Provider.bin, 1,048,576 bytes. Providers stays empty
// when ReadFile returns no value.
constexpr size_t kMaxProviderListSize = 1024 * 1024;

// Passes the length along, so the view needs no terminating zero, and the returned string owns its
// own copy of the characters.
QString FromU16(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Only a sunken panel gets a border; any other keeps the frameless default of QFrame, so its
// contents have the full fixed height or width. The caller still has to put the panel into a
// layout.
QFrame* Panel(QWidget* parent, const char* name, QFrame::Shadow shadow = QFrame::Plain) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    if (shadow == QFrame::Sunken)
        frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    return frame;
}

// Makes a flat button that shows its raised edge only under the mouse. It is a child of the parent
// but in no layout yet; the caller adds it.
QToolButton* SpeedButton(QWidget* parent, const char* name, const QIcon& glyph) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setIcon(glyph);
    return button;
}

// Without margins and spacing, stacked panels take exactly their fixed heights, which the layout
// rules count on. The constructor installs the layout on the widget, so call this once per widget;
// a second layout would be refused by Qt.
QVBoxLayout* Column(QWidget* w) {
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Like Column, but side by side and with 2 pixels free at the left and right ends.
QHBoxLayout* Row(QWidget* w) {
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(0);
    return layout;
}

// The desktop theme's icon, else the style's own.
QIcon ThemeIcon(const QStyle* style, const char* themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QLatin1String(themeName), style->standardIcon(fallback));
}

// A house, for the home page where the desktop theme has no icon of its own
// (the style's only home icon is a folder).
QIcon HomeGlyph() {
    QIcon icon;
    // One pixmap per common icon size, so the icon need not stretch a small drawing for a larger
    // button.
    for (const int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined contents, so it is cleared before anything is drawn.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // The shapes below are given on a 16 by 16 grid. For size 24 the factor is 1.5, which puts
        // the roof's peak (8, 1.8) at (12, 2.7).
        p.scale(size / 16.0, size / 16.0);
        p.setPen(QPen(QColor(0x30, 0x50, 0x80), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0xC8, 0x40, 0x30));
        p.drawPolygon(QPolygonF({QPointF(1.5, 8), QPointF(8, 1.8), QPointF(14.5, 8)}));
        p.setBrush(QColor(0xF2, 0xF2, 0xEA));
        p.drawRect(QRectF(3.5, 8, 9, 6.5));
        p.setBrush(QColor(0x80, 0x58, 0x30));
        p.drawRect(QRectF(6.8, 10.2, 2.6, 4.3));
        // Painting has to end before the pixmap is handed to the icon, because the painter would
        // otherwise still be active on it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

// The order matters: the widgets come first because Log writes to Memo1 and StatusLine takes a
// status bar label, the message window comes before the class server that is given its handle, and
// FormCreate comes last because it calls into the area objects.
TfmIndex::TfmIndex(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fmIndex"));
    setWindowTitle(QStringLiteral("采访系统"));
    setMinimumSize(640, 480);
    resize(713, 480);
    BuildWidgets();

    messageWindow_ = std::make_unique<platform::qt::MessageWindow>();
    messageWindow_->setHandler([this](const platform::messages::Message& m) {
        return HandleMessage(m.msg, m.wParam, m.lParam);
    });
    classServer_ = std::make_unique<platform::qt::ClassServer>();
    // A failure here is only logged. The window still opens, and ListeningForLauncher reports the
    // stored result.
    classListening_ =
        classServer_->listen(std::string_view(kWindowClassName), messageWindow_->handle());
    if (!classListening_)
        Log(QStringLiteral("[Info] The launcher cannot reach this window: %1")
                .arg(classServer_->errorString()));

    status = std::make_unique<StatusLine>(*barStatusPanel1);
    folders = std::make_unique<OrderFolders>(*this);
    grid = std::make_unique<RecordGrid>(*this);
    browser = std::make_unique<BrowserTabs>(*this);
    requests = std::make_unique<DownloadRequests>(*this);
    dupcheck = std::make_unique<DupCheck>(*this);
    serving = std::make_unique<RecordServing>(*this);
    upload = std::make_unique<UploadCommand>(*this);

    FormCreate();
}

// A window destroyed without having been closed still gets its FormClose here; closedDown_ keeps
// it from running a second time after a normal close.
TfmIndex::~TfmIndex() {
    if (!closedDown_)
        FormClose();
    // The areas go first, newest first: their work (a check, a server, pages)
    // ends while the window's objects still exist.
    upload.reset();
    serving.reset();
    dupcheck.reset();
    requests.reset();
    browser.reset();
    grid.reset();
    folders.reset();
    FormDestroy();
}

// Creates the whole widget tree with its layouts and connects the layout buttons. Widgets belong
// to their Qt parent, so the pointers kept in the members are not deleted by hand. Some steps
// depend on earlier ones: the icon lists and menus must exist before the buttons and grids that
// take them.
void TfmIndex::BuildWidgets() {
    const QStyle* st = style();
    // Buttons pick their icon by position in this list, so a new entry belongs at the end; one
    // inserted earlier would shift the icons of those after it.
    imgList = {
        ThemeIcon(st, "go-previous", QStyle::SP_ArrowBack),                      // 0 back
        ThemeIcon(st, "go-next", QStyle::SP_ArrowForward),                       // 1 forward
        ThemeIcon(st, "view-refresh", QStyle::SP_BrowserReload),                 // 2 refresh
        ThemeIcon(st, "process-stop", QStyle::SP_BrowserStop),                   // 3 stop
        QIcon::fromTheme(QStringLiteral("go-home"), HomeGlyph()),                // 4 home
        ThemeIcon(st, "network-server", QStyle::SP_DriveNetIcon),                // 5 serving
        ThemeIcon(st, "edit-find", QStyle::SP_FileDialogContentsView),           // 6 check
        ThemeIcon(st, "preferences-system", QStyle::SP_FileDialogDetailedView),  // 7 options
        ThemeIcon(st, "go-up", QStyle::SP_ArrowUp),                              // 8 upload
        ThemeIcon(st, "document-save", QStyle::SP_DialogSaveButton),             // 9
        ThemeIcon(st, "help-about", QStyle::SP_MessageBoxInformation),           // 10 about
    };
    // Filled before sgList is created, since that grid receives the list through SetImageList
    // below.
    ilStatus = {st->standardIcon(QStyle::SP_FileIcon),
                st->standardIcon(QStyle::SP_DialogApplyButton),
                st->standardIcon(QStyle::SP_MessageBoxWarning)};
    ilTree = {st->standardIcon(QStyle::SP_DirClosedIcon), st->standardIcon(QStyle::SP_DirOpenIcon),
              st->standardIcon(QStyle::SP_DirIcon), st->standardIcon(QStyle::SP_DirLinkIcon),
              st->standardIcon(QStyle::SP_DirHomeIcon)};

    // The four menus are created empty here, so that the grids further down can already be given
    // theirs.
    mnuWebPage = new QMenu(this);
    mnuWebPage->setObjectName(QStringLiteral("mnuWebPage"));
    mnuLists = new QMenu(this);
    mnuLists->setObjectName(QStringLiteral("mnuLists"));
    mnuTree = new QMenu(this);
    mnuTree->setObjectName(QStringLiteral("mnuTree"));
    mnuGrid = new QMenu(this);
    mnuGrid->setObjectName(QStringLiteral("mnuGrid"));

    // The 26-pixel tool rows grow with a desktop font too large for them, so
    // their captions are never cut.
    const int toolRowHeight = std::max(26, QFontMetrics(font()).height() + 8);
    auto* form = Column(this);
    barTools = new QToolBar(this);
    barTools->setObjectName(QStringLiteral("barTools"));
    barTools->setFixedHeight(28);
    barTools->hide();
    form->addWidget(barTools);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The stretch of 1 gives the body the height left over by the tool bar and the status bar.
    form->addLayout(body, 1);

    // ---- list area ----
    pnLeft = Panel(this, "pnLeft", QFrame::Sunken);
    // A fixed width sets the minimum and the maximum together; LeftWidth reads the maximum back.
    pnLeft->setFixedWidth(layout::kLeftWidth);
    auto* left = Column(pnLeft);
    pnLeftHead = Panel(pnLeft, "pnLeftHead");
    // With a font 16 pixels high the row stays at 26, with one of 22 it becomes 30.
    pnLeftHead->setFixedHeight(toolRowHeight);
    auto* head = Row(pnLeftHead);
    lbListArea = new QLabel(QStringLiteral("● 列表区"), pnLeftHead);
    lbListArea->setObjectName(QStringLiteral("lbListArea"));
    btnHideLeft = SpeedButton(pnLeftHead, "btnHideLeft", st->standardIcon(QStyle::SP_ArrowLeft));
    btnHideLeft->setToolTip(QStringLiteral("隐藏列表区"));
    head->addWidget(lbListArea);
    head->addStretch();
    head->addWidget(btnHideLeft);
    left->addWidget(pnLeftHead);
    pnList = Panel(pnLeft, "pnList");
    auto* list = Column(pnList);
    PnSubscription = Panel(pnList, "PnSubscription");
    PnSubscription->setFixedHeight(30);
    Row(PnSubscription)->addWidget(new QLabel(QStringLiteral("征订目录"), PnSubscription));
    PnSubscription->hide();
    pnOrders = Panel(pnList, "pnOrders");
    pnOrders->setFixedHeight(30);
    Row(pnOrders)->addWidget(new QLabel(QStringLiteral("已有订单"), pnOrders));
    pnOrders->hide();
    TreeView = new QTreeWidget(pnList);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setIndentation(19);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this policy the tree shows no menu by itself but emits customContextMenuRequested with
    // the position.
    TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    list->addWidget(PnSubscription);
    list->addWidget(pnOrders);
    list->addWidget(TreeView, 1);
    left->addWidget(pnList, 1);
    pnHideWeb = Panel(pnLeft, "pnHideWeb");
    pnHideWeb->setFixedHeight(6);
    Column(pnHideWeb);
    pnHideWeb->hide();
    left->addWidget(pnHideWeb);
    body->addWidget(pnLeft);

    pnSplitterLeft = Panel(this, "pnSplitterLeft");
    pnSplitterLeft->setFixedWidth(3);
    pnSplitterLeft->setCursor(Qt::SplitHCursor);
    // A plain frame has no clicked signal, so eventFilter watches for the mouse press and folds or
    // unfolds the list area.
    pnSplitterLeft->installEventFilter(this);
    body->addWidget(pnSplitterLeft);

    // ---- client area ----
    pnClient = Panel(this, "pnClient");
    pnClient->installEventFilter(this);
    auto* client = Column(pnClient);
    body->addWidget(pnClient, 1);

    pnWork = Panel(pnClient, "pnWork", QFrame::Sunken);
    // The starting height is neither the folded 28 nor the open 300, so the first click on the
    // fold button folds the area.
    pnWork->setFixedHeight(175);
    auto* work = Column(pnWork);
    pnOperation = Panel(pnWork, "pnOperation");
    pnOperation->setFixedHeight(toolRowHeight);
    auto* operation = Row(pnOperation);
    barCheckDul = new QToolBar(pnOperation);
    barCheckDul->setObjectName(QStringLiteral("barCheckDul"));
    barCheckDul->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    barCheckDul->setIconSize(QSize(16, 16));
    // Creates a button and adds it to the bar. The text style is copied from the bar at this
    // moment, so the bar's style must be set before the first call. An image number outside
    // imgList gives an empty icon, and a width of 0 leaves the button at its natural size.
    auto toolButton = [&](QToolBar* bar, const char* name, const QString& caption, int image,
                          int width) {
        auto* button = new QToolButton(bar);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setIcon(imgList.value(image));
        button->setToolButtonStyle(bar->toolButtonStyle());
        button->setAutoRaise(true);
        if (width > 0)
            button->setMinimumWidth(width);  // wider when its text needs it
        bar->addWidget(button);
        return button;
    };
    btnCheckDul = toolButton(barCheckDul, "btnCheckDul", QStringLiteral(" Z39.50查重"), 6, 88);
    btnServer = toolButton(barCheckDul, "btnServer", QStringLiteral(" 查重服务"), 5, 88);
    // A checkable button stays down after a click, so it can show an on or off state.
    btnServer->setCheckable(true);
    btnCheckDulSetting =
        toolButton(barCheckDul, "btnCheckDulSetting", QStringLiteral(" 选项"), 7, 88);
    barCheckDul->addSeparator();
    btnUpload = toolButton(barCheckDul, "btnUpload", QStringLiteral("订单上传"), 8, 88);
    barCheckDul->addSeparator();
    btnAbout = toolButton(barCheckDul, "btnAbout", QStringLiteral("关于"), 10, 88);
    btnHideWork =
        SpeedButton(pnOperation, "btnHideWork", st->standardIcon(QStyle::SP_TitleBarShadeButton));
    btnHideWork->setToolTip(QStringLiteral("收起/展开订单列表"));
    btnShowLeft = SpeedButton(pnOperation, "btnShowLeft", st->standardIcon(QStyle::SP_ArrowRight));
    btnShowLeft->setText(QStringLiteral("列表区"));
    btnShowLeft->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnShowLeft->setToolTip(QStringLiteral("显示列表区"));
    // Starts hidden because the list area starts visible; SetLeftWidth shows this button when the
    // width falls to 0.
    btnShowLeft->hide();
    operation->addWidget(btnShowLeft);
    operation->addWidget(barCheckDul);
    operation->addStretch();
    operation->addWidget(btnHideWork);
    work->addWidget(pnOperation);
    sgList = new StringGridView(pnWork);
    sgList->setObjectName(QStringLiteral("sgList"));
    sgList->Grid().SetImageCol(0);
    sgList->SetImageList(ilStatus);
    sgList->SetDefaultMenu(false);
    sgList->SetPopupMenu(mnuLists);
    work->addWidget(sgList, 1);
    // The log. Lines are collected here even while the box is hidden, and FormCreate reads them
    // back when it takes the waiting request.
    Memo1 = new QPlainTextEdit(pnWork);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setFixedHeight(53);
    Memo1->hide();
    work->addWidget(Memo1);
    client->addWidget(pnWork);

    pnSplitterTop = Panel(pnClient, "pnSplitterTop");
    pnSplitterTop->setFixedHeight(3);
    pnSplitterTop->setCursor(Qt::SplitVCursor);
    pnSplitterTop->installEventFilter(this);
    client->addWidget(pnSplitterTop);

    // Shows one of its two pages at a time, the record area or the browser area. RecordAreaInFront
    // answers by asking which of them is current.
    pnRecordOrWeb = new QStackedWidget(pnClient);
    pnRecordOrWeb->setObjectName(QStringLiteral("pnRecordOrWeb"));
    client->addWidget(pnRecordOrWeb, 1);

    // ---- record area ----
    PnMore = Panel(pnRecordOrWeb, "PnMore");
    auto* more = Column(PnMore);
    PnSerialTitle = Panel(PnMore, "PnSerialTitle");
    PnSerialTitle->setFixedHeight(30);
    auto* serial = Row(PnSerialTitle);
    lbSerialNum = new QLabel(QStringLiteral("批号："), PnSerialTitle);
    lbSerialNum->setObjectName(QStringLiteral("lbSerialNum"));
    btnToWeb = SpeedButton(PnSerialTitle, "btnToWeb",
                           ThemeIcon(st, "internet-web-browser", QStyle::SP_ComputerIcon));
    btnToWeb->setToolTip(QStringLiteral("切换到浏览器"));
    // The record area and the browser area each need their own enlarge button, as only one page is
    // visible; this one and btnHideWeb run the same handler.
    SpeedButton1 =
        SpeedButton(PnSerialTitle, "SpeedButton1", st->standardIcon(QStyle::SP_TitleBarMaxButton));
    SpeedButton1->setToolTip(QStringLiteral("放大/还原下方区域"));
    serial->addWidget(lbSerialNum);
    serial->addStretch();
    serial->addWidget(btnToWeb);
    serial->addWidget(SpeedButton1);
    more->addWidget(PnSerialTitle);
    sgData = new StringGridView(PnMore);
    sgData->setObjectName(QStringLiteral("sgData"));
    sgData->SetDefaultMenu(false);
    sgData->SetPopupMenu(mnuGrid);
    more->addWidget(sgData, 1);
    pnRecordOrWeb->addWidget(PnMore);

    // ---- browser area ----
    pnWeb = Panel(pnRecordOrWeb, "pnWeb");
    auto* web = Column(pnWeb);
    pnWebTools = Panel(pnWeb, "pnWebTools");
    pnWebTools->setFixedHeight(toolRowHeight);
    auto* webTools = Row(pnWebTools);
    barWebControl = new QToolBar(pnWebTools);
    barWebControl->setObjectName(QStringLiteral("barWebControl"));
    barWebControl->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    barWebControl->setIconSize(QSize(16, 16));
    btnWebGoBack = toolButton(barWebControl, "btnWebGoBack", QStringLiteral("后退"), 0, 51);
    btnWebGoForward = toolButton(barWebControl, "btnWebGoForward", QString(), 1, 0);
    btnWebRefresh = toolButton(barWebControl, "btnWebRefresh", QString(), 2, 0);
    btnWebStop = toolButton(barWebControl, "btnWebStop", QString(), 3, 0);
    btnWebHome = toolButton(barWebControl, "btnWebHome", QString(), 4, 0);
    // These four have no caption, so they give up the text-beside-icon style that toolButton
    // copied from the bar.
    for (QToolButton* b : {btnWebGoForward, btnWebRefresh, btnWebStop, btnWebHome})
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    btnWebGoBack->setToolTip(QStringLiteral("后退"));
    btnWebGoForward->setToolTip(QStringLiteral("前进"));
    btnWebRefresh->setToolTip(QStringLiteral("刷新"));
    btnWebStop->setToolTip(QStringLiteral("停止"));
    btnWebHome->setToolTip(QStringLiteral("主页"));
    btnToList =
        SpeedButton(pnWebTools, "btnToList", st->standardIcon(QStyle::SP_FileDialogListView));
    btnToList->setToolTip(QStringLiteral("切换到记录列表"));
    btnHideWeb =
        SpeedButton(pnWebTools, "btnHideWeb", st->standardIcon(QStyle::SP_TitleBarMaxButton));
    btnHideWeb->setToolTip(SpeedButton1->toolTip());
    webTools->addWidget(barWebControl);
    webTools->addStretch();
    webTools->addWidget(btnToList);
    webTools->addWidget(btnHideWeb);
    web->addWidget(pnWebTools);
    PnAddress = Panel(pnWeb, "PnAddress");
    PnAddress->setFixedHeight(32);
    auto* address = Row(PnAddress);
    // Replaces the 2-pixel side margins set by Row.
    address->setContentsMargins(6, 0, 6, 0);
    lbAddress = new QLabel(QStringLiteral("地址"), PnAddress);
    lbAddress->setObjectName(QStringLiteral("lbAddress"));
    edtAddress = new QLineEdit(QStringLiteral("www.example.com"), PnAddress);
    edtAddress->setObjectName(QStringLiteral("edtAddress"));
    btnGo = SpeedButton(PnAddress, "btnGo", st->standardIcon(QStyle::SP_ArrowRight));
    btnGo->setText(QStringLiteral("转到  "));
    btnGo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnClose = SpeedButton(PnAddress, "btnClose", st->standardIcon(QStyle::SP_TitleBarCloseButton));
    btnClose->setToolTip(QStringLiteral("关闭当前页"));
    address->addWidget(lbAddress);
    address->addSpacing(6);
    address->addWidget(edtAddress, 1);
    address->addSpacing(6);  // the address edit ends 6 pixels before "转到"
    address->addWidget(btnGo);
    address->addWidget(btnClose);
    web->addWidget(PnAddress);
    PageWebs = new QTabWidget(pnWeb);
    PageWebs->setObjectName(QStringLiteral("PageWebs"));
    PageWebs->setDocumentMode(true);
    PageWebs->setContextMenuPolicy(Qt::CustomContextMenu);
    // Created without a parent, because addTab hands the page over to the tab widget, which then
    // owns it.
    tabIndex = new QWidget;
    tabIndex->setObjectName(QStringLiteral("tabIndex"));
    Column(tabIndex);
    PageWebs->addTab(tabIndex, QStringLiteral("Ostrel采访系统"));
    web->addWidget(PageWebs, 1);
    pnRecordOrWeb->addWidget(pnWeb);
    // The browser area is the initial page; FormCreate brings the record area forward instead when
    // the home page is blank.
    pnRecordOrWeb->setCurrentWidget(pnWeb);

    barStatus = new QStatusBar(this);
    barStatus->setObjectName(QStringLiteral("barStatus"));
    barStatus->setSizeGripEnabled(false);
    barStatusPanel0 = new QLabel(barStatus);
    barStatusPanel0->setFixedWidth(200);
    barStatusPanel1 = new QLabel(barStatus);
    barStatusPanel1->setMinimumWidth(50);  // status texts, and what became of a download
    barStatus->addWidget(barStatusPanel0);
    // The stretch gives this label the rest of the bar beside the fixed 200 pixels. StatusLine
    // writes into this one.
    barStatus->addWidget(barStatusPanel1, 1);
    form->addWidget(barStatus);

    connect(btnHideLeft, &QToolButton::clicked, this, &TfmIndex::btnHideLeftClick);
    // Sets the full 200 pixels rather than toggling, so the click can only bring the list area
    // back.
    connect(btnShowLeft, &QToolButton::clicked, this, [this] { SetLeftWidth(layout::kLeftWidth); });
    connect(btnHideWork, &QToolButton::clicked, this, &TfmIndex::btnHideWorkClick);
    connect(btnHideWeb, &QToolButton::clicked, this, &TfmIndex::btnHideWebClick);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfmIndex::btnHideWebClick);
    connect(btnToWeb, &QToolButton::clicked, this, &TfmIndex::btnToWebClick);
    connect(btnToList, &QToolButton::clicked, this, &TfmIndex::btnToListClick);
    connect(btnAbout, &QToolButton::clicked, this,
            [this] { Prompts::Guard([this] { btnAboutClick(); }, this); });
    connect(btnCheckDulSetting, &QToolButton::clicked, this,
            [this] { Prompts::Guard([this] { btnCheckDulSettingClick(); }, this); });
}

// Fills the window with its data and helpers once the widgets exist. The step numbers do not
// follow the running order, and the running order is the one to keep: AppFolder is set before the
// paths built on it, Providers is read before the modules are loaded from it, and the home page is
// settled before the browser opens it.
void TfmIndex::FormCreate() {
    // 1. The home page from Bin/Config.xml; a missing file leaves it empty.
    {
        drovi::TMoon moon;
        // Reads the folder from GetExeDir directly, as AppFolder has no value yet. If loading
        // fails, HomePage stays as it is and step 10 turns an empty one into about:blank.
        if (moon.LoadFromFile(core::GetExeDir() / "Bin" / "Config.xml"))
            HomePage = FromU16(moon.GetText(config::kHomepagePath));
    }
    // 3. Empty category and provider lists.
    Categories.clear();
    Providers.clear();
    // 7. The application folder (needed from here on).
    AppFolder = core::GetExeDir();
    // 4. The downloader.
    Downloader = std::make_unique<workbench::TDownloader>();
    // The callbacks capture this window. That holds because the window owns the downloader and
    // FormDestroy releases it within the window's lifetime.
    Downloader->OnLog = [this](workbench::TDownloader&, const QString& text) { DownloadLog(text); };
    // The socket layer's own report of a socket failure reaches the user too;
    // posted, so the box never runs inside the downloader's own handling.
    // A download the user confirmed gets a box of its own that names the
    // file and the reason, which says this too.
    Downloader->OnSocketError = [this](workbench::TDownloader& sender, int code) {
        // The posted call keeps only the error code, not the sender, which may have moved on by
        // then. With this window as the timer's context, the call is dropped if the window is
        // destroyed first.
        if (!sender.Confirmed)
            QTimer::singleShot(0, this, [this, code] { DownloadError(code); });
    };
    Downloader->OnStarted = [this](workbench::TDownloader& sender) {
        requests->DownloadStarted(sender);
    };
    Downloader->OnFailed = [this](workbench::TDownloader& sender, const QString&) {
        requests->DownloadFailed(sender);
    };
    Downloader->OnComplete = [this](workbench::TDownloader& sender) {
        requests->DownloadFinished(sender);
    };
    Downloader->SaveDir = QString::fromStdString((AppFolder / "Download").string());
    // 5. The provider module loader; each module's Create gets this window.
    Loader = std::make_unique<TDllLoader>(Handle());
    // 6. The Z39.50 driver. Without the gateway the window still opens and
    // only its two commands are unavailable.
    try {
        // If the constructor throws, Zoom stays null and start-up goes on, so code that uses Zoom
        // must expect null.
        Zoom = std::make_unique<workbench::TZoom>();
    } catch (const std::exception& e) {
        // The exception text is decoded in the locale's encoding; the result serves as both
        // tooltip and log line.
        const QString why =
            QStringLiteral("Z39.50 组件不可用：%1").arg(QString::fromLocal8Bit(e.what()));
        for (QToolButton* b : {btnCheckDul, btnServer}) {
            b->setEnabled(false);
            b->setToolTip(why);
        }
        Log(why);
    }
    // 8. The text drop target on the work panel.
    DropTarget = std::make_unique<TDragAndDropOLE>(pnWork);
    DropTarget->SetOnDrop(
        [this](TDragAndDropOLE&, const QString& text) { requests->TextDropped(text); });
    // 10. The home page rule.
    HomePage = startup::EffectiveHomePage(HomePage);
    // HomePage can no longer be empty here, so an unset page reaches this test as about:blank.
    if (startup::RecordAreaInFront(HomePage))
        pnRecordOrWeb->setCurrentWidget(PnMore);
    // 11. The browser (WebTemp starts blank, the browser tabs see to it).
    browser->Navigate(HomePage);
    // 12. A download request waiting in Bin/URL. Taking it clears the log;
    // the lines written so far in start-up (the launcher, the gateway) stay.
    {
        // Saved before the request is taken, and put back at the top afterwards. If the saved text
        // is A and the log then holds B, the result is A, a line break and B; with an empty log it
        // is A alone, with no blank line after it.
        const QString startupLines = Memo1->toPlainText();
        requests->WMNewRequest();
        if (!startupLines.isEmpty()) {
            QTextCursor start(Memo1->document());
            start.movePosition(QTextCursor::Start);
            start.insertText(Memo1->document()->isEmpty() ? startupLines
                                                          : startupLines + QLatin1Char('\n'));
        }
    }
    // 13. The order list's columns.
    folders->SetupOrderList();
    // 14. The folder manager rooted at Main.
    Dossier = std::make_unique<TDossier>();
    Dossier->SetRoot((AppFolder / "Main").u16string());
    Dossier->SetMode(TDossier::kCustom);
    // 15.
    OwnedControls.clear();
    // 16. The download folder (an existing folder or a failure is ignored).
    {
        std::error_code ec;
        // The overload with an error code reports a file system failure there instead of throwing,
        // which would end start-up.
        std::filesystem::create_directories(AppFolder / "Download", ec);
    }
    // 17. The provider list.
    if (auto bytes =
            platform::fsutil::ReadFile(AppFolder / "Bin" / "Provider.bin", kMaxProviderListSize))
        Providers = ReadProviderLines(*bytes);
    // 18. An empty record grid.
    grid->Clear();
    // 19. The grid store with the record template.
    GridStore = std::make_unique<core::TDataAccess>();
    GridStore->LoadTemplate(AppFolder / "Bin" / "cnmarc.xml");
    // 20. The record grid's columns.
    ColumnConfig = std::make_unique<TColumnConfig>();
    // The column settings are loaded before SetupColumns is called; keep the two in this order.
    ColumnConfig->LoadFromFile(AppFolder / "Bin" / "Title.xml");
    grid->SetupColumns();
    // Runs before BuildTree, so that the tree is built from the folders as the sweep leaves them.
    SweepOrderFolders(*this);  // what a killed move left under Main/
    // 21. The order-folder tree.
    folders->BuildTree();
    // 22. The provider modules.
    LoadProviderModules();
    // What the launcher could not do before the window existed (update files
    // it could not place) goes into the log.
    if (const char* notes = std::getenv("OSTREL_LAUNCH_NOTES");
        notes != nullptr && *notes != '\0') {
        // The notes hold one message per line. Empty lines are skipped, so two notes with a blank
        // line between them give two log entries.
        for (const QString& line : QString::fromLocal8Bit(notes).split('\n', Qt::SkipEmptyParts))
            Log(line);
    }
    // The launcher ran the browser without its sandbox: the engine has none for root.
    if (const char* off = std::getenv("OSTREL_SANDBOX_OFF_FOR_ROOT"); off != nullptr && *off) {
        // Any non-empty value of the variable brings this notice, even the text 0.
        const QString text = QStringLiteral(
            "正以 root "
            "身份运行，内置浏览器已在无沙箱模式下启动；以普通用户身份启动可恢复沙箱保护。");
        Log(text);
        // The log box may be hidden, so the notice goes to the status bar as well.
        status->Show(text);
    }
}

// Needs Providers from step 17 and the loader from step 5. With an empty list LoadAll is still
// called, but gets no names.
void TfmIndex::LoadProviderModules() {
    Loader->LoadAll(Providers, AppFolder / "Bin");
}

// Returns 0 as long as the constructor has not yet made the message window, for example during
// BuildWidgets.
platform::messages::Handle TfmIndex::Handle() const {
    return messageWindow_ ? messageWindow_->handle() : 0;
}

// Gives the result that listen had in the constructor, not a fresh check.
bool TfmIndex::ListeningForLauncher() const {
    return classListening_;
}

// Usable once FormCreate has set AppFolder. The argument must be relative, since joining an
// absolute path would replace the application folder altogether.
std::filesystem::path TfmIndex::AppPath(const char* relative) const {
    return AppFolder / relative;
}

// Adds the text as a new paragraph at the end, so callers pass no line break. Memo1 must exist,
// which is why the widgets are built before anything can log.
void TfmIndex::Log(const QString& text) {
    Memo1->appendPlainText(text);
}

void TfmIndex::DownloadLog(const QString& text) {
    Log(text);
}

// Reached through a posted timer call from OnSocketError, so the box opens after the downloader's
// callback has returned.
void TfmIndex::DownloadError(int socketError) {
    Prompts::Error(QStringLiteral("Asynchronous socket error %1").arg(socketError), windowTitle(),
                   this);
}

// ---- layout ----

int TfmIndex::WorkHeight() const {
    // SetWorkHeight changes the maximum at once, while the actual height may follow only when the
    // layout runs. Reading the maximum therefore gives the height last asked for, which the
    // toggles and the drag compare and add to.
    return pnWork->maximumHeight();
}

// Small windows can lead to negative results: with a client height of 20 the web button asks for
// 20 - 32 = -12, which is applied as 0.
void TfmIndex::SetWorkHeight(int height) {
    pnWork->setFixedHeight(std::max(0, height));
}

int TfmIndex::LeftWidth() const {
    // The maximum is the width last set, for the same reason as in WorkHeight.
    return pnLeft->maximumWidth();
}

void TfmIndex::SetLeftWidth(int width) {
    pnLeft->setFixedWidth(std::max(0, width));
    // A hidden list area is brought back by a control one can see.
    btnShowLeft->setVisible(width <= 0);
}

bool TfmIndex::RecordAreaInFront() const {
    return pnRecordOrWeb->currentWidget() == PnMore;
}

// Only folds the area away; the splitter toggles it and btnShowLeft brings it back.
void TfmIndex::btnHideLeftClick() {
    SetLeftWidth(0);
}

// Any width other than 0 folds to 0, and 0 opens to 200.
void TfmIndex::pnSplitterLeftMouseDown() {
    SetLeftWidth(layout::ToggleLeftWidth(LeftWidth()));
}

void TfmIndex::btnHideWorkClick() {
    // From the initial 175 the clicks give 28, then 300, then 28 again.
    SetWorkHeight(layout::ToggleWorkHeight(WorkHeight()));
}

void TfmIndex::btnHideWebClick() {
    // With a client height of 600 the first click from 175 gives 568, the next 300. The 568 lies 6
    // pixels above the 562 that dragging and resizing allow, so a later FormResize brings it down
    // to 562.
    SetWorkHeight(layout::ToggleWebHeight(WorkHeight(), pnClient->height()));
}

void TfmIndex::btnToWebClick() {
    pnRecordOrWeb->setCurrentWidget(pnWeb);
}

void TfmIndex::btnToListClick() {
    pnRecordOrWeb->setCurrentWidget(PnMore);
}

// Only ever lowers the work area. If the client height shrinks to 200, a height of 300 becomes
// 162, and it stays 162 when the window grows again.
void TfmIndex::FormResize() {
    const int h = layout::ResizeWorkHeight(WorkHeight(), pnClient->height());
    if (h != WorkHeight())
        SetWorkHeight(h);
    pnClientResize();
}

void TfmIndex::pnClientResize() {
    // The address edit's width follows from the layout: it ends 6 pixels
    // before "转到" whatever the window's width.
}

void TfmIndex::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

// Handles the mouse on the two splitters and resizes of the client panel. Returning true ends the
// event here; what is not handled goes on to the base class and then to the watched widget.
bool TfmIndex::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnSplitterLeft && event->type() == QEvent::MouseButtonPress) {
        pnSplitterLeftMouseDown();
        return true;
    }
    if (watched == pnSplitterTop) {
        // The pointer may be used only after the type test below has found a mouse event, since
        // other events of the splitter pass through here too.
        auto* e = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress) {
            // Remembers where inside the splitter it was gripped; the moves are measured from this
            // point.
            SplitterX = e->position().toPoint().x();
            SplitterY = e->position().toPoint().y();
            return true;
        }
        if (event->type() == QEvent::MouseMove && (e->buttons() & Qt::LeftButton)) {
            // The position is relative to the splitter, which moves along with the work area.
            // Gripped at y 1 and moved to y 11, the height grows by 10, the splitter follows, and
            // the pointer is at y 1 again. That is why SplitterY is not updated during the drag.
            const int y = e->position().toPoint().y();
            SetWorkHeight(
                layout::DragWorkHeight(WorkHeight(), y - SplitterY, height(), pnClient->height()));
            return true;
        }
    }
    // Does not return true, so the panel still gets its resize event.
    if (watched == pnClient && event->type() == QEvent::Resize)
        pnClientResize();
    return QWidget::eventFilter(watched, event);
}

// ---- commands of the window ----

void TfmIndex::btnAboutClick() {
    TAboutBox box;
    Prompts::Exec(box);
}

void TfmIndex::btnCheckDulSettingClick() {
    TfmSetting dialog;
    // A tab without a page gives null; the dialog then opens without a current page address.
    if (QWebEngineView* page = browser->ActivePage()) {
        page->reload();
        dialog.CurrentPage = page->url().toString();
    }
    // HomePage changes only when the dialog is accepted; otherwise the old value stays.
    if (Prompts::Exec(dialog) == QDialog::Accepted)
        HomePage = dialog.HomePageText();
}

// ---- messages ----

intptr_t TfmIndex::HandleMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
    // Exceptions from the handlers end here: the user sees the text in a box and the sender gets
    // 0, so nothing is thrown into the message window that called this.
    try {
        switch (msg) {
            case WM_NEWREQUEST:
                Memo1->clear();
                requests->WMNewRequest();
                return 0;
            case WM_SERVERREQUEST:
                // The one message whose reply comes from its handler; the others answer 0 whatever
                // happened.
                return serving->WMServerRequest(wParam, lParam);
            case WM_DOWNLOADNEXT:
                // The message window exists before FormCreate makes the downloader and outlives it
                // at the end, hence the test.
                if (Downloader)
                    Downloader->StartNext();
                return 0;
            case WM_FREECONTROL:
                WMFreeControl(wParam);
                return 0;
            case WM_UPLOADDONE:
                upload->WMUploadDone(wParam, lParam);
                return 0;
            default:
                return 0;
        }
    } catch (const std::exception& e) {
        Prompts::Error(QString::fromUtf8(e.what()), windowTitle(), this);
        return 0;
    }
}

void TfmIndex::WMFreeControl(intptr_t wParam) {
    // internalWinId is 0 for a widget without a native window of its own, so a zero id would match
    // an unrelated child and delete it.
    if (wParam == 0)
        return;
    for (QWidget* w : findChildren<QWidget*>()) {
        // internalWinId only reads the id, while winId would create a native window for every
        // child it is asked about.
        if (w->internalWinId() == static_cast<WId>(wParam)) {
            // Taken off the list while the widget still exists, because the comparison needs its
            // pointer; FormClose then finds no leftover entry.
            OwnedControls.removeAll(QPointer<QWidget>(w));
            delete w;
            // The search must stop after the deletion: the list was gathered beforehand and may
            // still hold children that were deleted together with this widget.
            return;
        }
    }
}

// Passes a changed order name on to the areas told about orders by name. An area that begins to
// remember such names has to be added here.
void TfmIndex::OrderMoved(const QString& was, const QString& now) {
    grid->OrderChanged(was, now);
    status->OrderMoved(was, now);
    upload->OrderMoved(was, now);
}

// ---- closing ----

bool TfmIndex::MayCloseWithoutAsking() const {
    // Tests the same two conditions FormCloseQuery asks about, without opening a box. A new reason
    // to ask belongs in both.
    return (!Downloader || !Downloader->Busy()) && (!upload || upload->AwaitedOrders().isEmpty());
}

// Returns true when the window may close. There can be two questions in a row, downloads first,
// and one refusal is enough to keep the window open.
bool TfmIndex::FormCloseQuery() {
    if (Downloader && Downloader->Busy()) {
        // Enter keeps the window and the download. The end of the last
        // download takes the question back: it no longer holds, and the
        // window stays to say how the download ended.
        PromptWithdrawal withdrawal;
        // The receiver is a local object, so Qt removes the connection when it goes out of scope.
        connect(Downloader.get(), &workbench::TDownloader::idle, &withdrawal,
                &PromptWithdrawal::Withdraw);
        const std::optional<bool> close = Prompts::AskWithdrawable(
            QStringLiteral("有任务正在下载，关闭程序将会导致数据丢失，要继续关闭程序吗？"),
            QStringLiteral("确认"), this, QMessageBox::No, withdrawal);
        // A withdrawn question gives no value, which counts as a no.
        if (!close.value_or(false))
            return false;
    }
    // Closed now, the reply is never heard: the order stays where it was,
    // though the supplier may have it, and a second upload would order the
    // books again.
    const QStringList orders = upload ? upload->AwaitedOrders() : QStringList();
    // The list was read after the download question, which may have stood open for a while, so it
    // names the orders still waiting now.
    if (orders.isEmpty())
        return true;
    // Two orders A and B appear in the question as “A”、“B”.
    QStringList quoted;
    for (const QString& name : orders)
        quoted.append(QStringLiteral("“%1”").arg(name));
    // Enter keeps the window. An upload that ends while the question is open
    // takes it back: it no longer holds, and the window stays to say how the
    // upload ended.
    PromptWithdrawal withdrawal;
    // upload cannot be null here, since the non-empty list came from it.
    connect(upload.get(), &UploadCommand::awaitedChanged, &withdrawal, &PromptWithdrawal::Withdraw);
    const std::optional<bool> close = Prompts::AskWithdrawable(
        QStringLiteral("订单%1正在上传，还没有得到供应商的回复。关闭程序后将无法"
                       "得知供应商是否已收到订单，订单会留在原处，"
                       "再次上传可能重复订购。要继续关闭程序吗？")
            .arg(quoted.join(QStringLiteral("、"))),
        QStringLiteral("确认"), this, QMessageBox::No, withdrawal);
    return close.value_or(false);
}

void TfmIndex::closeEvent(QCloseEvent* event) {
    // A repeated close after the first one is accepted without asking, and closed is not emitted
    // again.
    if (closedDown_) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // Comes before closed is emitted, because that signal ends the loop in RunMainWindow, after
    // which the window is destroyed.
    FormClose();
    event->accept();
    emit closed();
}

// Sets the flag first, so that a close event or the destructor does not start this work again.
void TfmIndex::FormClose() {
    closedDown_ = true;
    // Newest first. An entry whose control has already been destroyed reads as null, and deleting
    // null does nothing.
    for (auto it = OwnedControls.rbegin(); it != OwnedControls.rend(); ++it)
        delete it->data();
    OwnedControls.clear();
    // The controls are deleted before this point because the code of a control that comes from a
    // module must still be loaded when its destructor runs.
    if (Loader)
        Loader->UnloadAll();
}

// Runs after the areas are gone. The lists are simply emptied, and resetting a pointer that was
// never filled, such as Zoom without its gateway, does nothing.
void TfmIndex::FormDestroy() {
    GridStore.reset();
    ColumnConfig.reset();
    Loader.reset();
    Providers.clear();
    Categories.clear();
    OwnedControls.clear();
    Dossier.reset();
    DropTarget.reset();
    Zoom.reset();
    Downloader.reset();
    // The class server was given the message window's handle, so it goes while that window, which
    // is released later with the members, still exists.
    classServer_.reset();
}

// ---- entry ----

bool RunMainWindow() {
    // Declared before the window, so it is destroyed after it: widgets must not outlive the
    // application object.
    std::unique_ptr<QApplication> ownApp;
    // The attribute for shared OpenGL contexts takes effect only if set before the application
    // object is made, and Qt WebEngine relies on it.
    if (!QCoreApplication::instance()) {
        // The launcher makes the application object; without one, make it here.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than local.
        static int argc = 1;
        static char name[] = "drovi";
        static char* argv[] = {name, nullptr};
        ownApp = std::make_unique<QApplication>(argc, argv);
    }
    // The launcher installs them on its application; on another, do it here.
    platform::qt::InstallQtTranslations(*QCoreApplication::instance());
    // In place before the window is constructed, because its constructor already runs all of
    // FormCreate.
    Prompts::InstallCoreHooks();
    TfmIndex window;
    // Blocks input to the application's other windows while this one is open.
    window.setWindowModality(Qt::ApplicationModal);
    // A local loop also works when the application's own loop is already running, and ending it
    // leaves that one untouched.
    QEventLoop loop;
    QObject::connect(&window, &TfmIndex::closed, &loop, &QEventLoop::quit);
    window.showMaximized();
    loop.exec();
    // Reached after any normal close. A failure during construction leaves as an exception
    // instead, which RunMain reports as false.
    return true;
}

}  // namespace drovi
