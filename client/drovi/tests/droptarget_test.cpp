// The text drop target driven by real Qt drag events on a widget.
#include "client/drovi/droptarget.h"

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <stdexcept>

#include "testsupport.h"

namespace drovi {
namespace {

using testing::App;

// What one simulated drag produced. The two lists differ only in when they were taken: a text in
// `delivered` but not in `duringDrop` reached the handler through the event loop, after the drop
// had returned.
struct DragResult {
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    bool dropAccepted = false;
    std::vector<QString> duringDrop;  // handler calls made inside the drop
    std::vector<QString> delivered;   // every handler call, after the event loop ran
};

// Drags `data` over the widget and drops it, as the window system would.
DragResult DragAndDrop(QWidget& panel, TDragAndDropOLE& target, QMimeData& data) {
    DragResult r;
    // The handler refers to the local result, so deliveries have to happen before this function
    // returns. The processEvents call below runs those still queued.
    target.SetOnDrop([&r](TDragAndDropOLE&, const QString& text) { r.delivered.push_back(text); });
    const QPoint at(10, 10);
    // The source offers copy, move and link, so the action read back afterwards is the target's
    // own choice. Accepted drags are expected to answer with copy.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns only after the widget has handled the event, so the answer can be read at
    // once. The enter goes first because Qt hands a drop to the widget that accepted the drag.
    QApplication::sendEvent(&panel, &enter);
    r.enterAccepted = enter.isAccepted();
    r.enterAction = enter.dropAction();
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(&panel, &drop);
    r.dropAccepted = drop.isAccepted();
    // Copied before the event loop runs. Taken any later, it could not show whether the handler
    // was called inside the drop.
    r.duringDrop = r.delivered;
    QCoreApplication::processEvents();
    return r;
}

TEST(DropTargetTest, TextAndUrlsAreDroppedAfterTheDropReturnedLocalFilesAreRefused) {
    App();
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        std::optional<QString> text;  // nullopt: refused
    };
    const Case cases[] = {
        {"plain text", [](QMimeData& d) { d.setText(QStringLiteral("http://s.example/a.iso")); },
         QStringLiteral("http://s.example/a.iso")},
        {"URL from a browser (URL and its text)",
         [](QMimeData& d) {
             // The same address is offered both as a URL and as text, yet only one delivery is
             // expected.
             d.setUrls({QUrl(QStringLiteral("http://s.example/b.mrc"))});
             d.setText(QStringLiteral("http://s.example/b.mrc"));
         },
         QStringLiteral("http://s.example/b.mrc")},
        {"URL list without text",
         [](QMimeData& d) {
             d.setUrls({QUrl(QStringLiteral("http://s.example/1.iso")),
                        QUrl(QStringLiteral("http://s.example/2.iso"))});
         },
         // the text form Qt gives a URL list: one address a line
         QStringLiteral("http://s.example/1.iso\nhttp://s.example/2.iso\n")},
        {"text cut at its first NUL",
         [](QMimeData& d) {
             // A QString can hold a NUL and go on after it. Only the part before the first one may
             // arrive, so "junk" is lost.
             d.setText(QStringLiteral("http://s.example/c.iso") + QChar(0) + "junk");
         },
         QStringLiteral("http://s.example/c.iso")},
        {"local files",
         [](QMimeData& d) {
             // The local addresses decide here: the data is refused although it also holds a plain
             // text, which would be accepted on its own.
             d.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.iso")),
                        QUrl::fromLocalFile(QStringLiteral("/tmp/b.iso"))});
             d.setText(QStringLiteral("/tmp/a.iso"));
         },
         std::nullopt},
        {"no text at all", [](QMimeData& d) { d.setData("image/png", "x"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new panel and target for each case, so that no handler or drag state carries over to
        // the next.
        QWidget panel;
        TDragAndDropOLE target(&panel);
        EXPECT_TRUE(panel.acceptDrops());
        QMimeData data;
        c.fill(data);
        const DragResult r = DragAndDrop(panel, target, data);
        // Holds for accepted and refused data alike: the handler never runs while the drag source
        // is still waiting for the drop to return.
        EXPECT_TRUE(r.duringDrop.empty());
        if (c.text) {
            EXPECT_TRUE(r.enterAccepted);
            EXPECT_EQ(r.enterAction, Qt::CopyAction);
            EXPECT_TRUE(r.dropAccepted);
            EXPECT_EQ(r.delivered, std::vector<QString>{*c.text});
        } else {
            EXPECT_FALSE(r.enterAccepted);
            EXPECT_FALSE(r.dropAccepted);
            EXPECT_TRUE(r.delivered.empty());
        }
    }
}

TEST(DropTargetTest, OwnerMustBeAWidgetAndADestroyedTargetTakesNoMoreDrops) {
    App();
    QObject notAWidget;
    try {
        // The constructor has to throw for an owner that is no widget. The failure below it is
        // reached only if it does not.
        TDragAndDropOLE target(&notAWidget);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The DragAndDropOLE's Owner must be a TWinControl");
    }

    QWidget panel;
    std::vector<QString> delivered;
    {
        // The inner block ends the target's life while its panel lives on, the order in which a
        // leftover event hook would show.
        TDragAndDropOLE target(&panel);
        target.SetOnDrop([&](TDragAndDropOLE&, const QString& t) { delivered.push_back(t); });
    }
    // The constructor switched drops on for the panel, and the destructor has to switch them off
    // again.
    EXPECT_FALSE(panel.acceptDrops());
    QMimeData data;
    data.setText(QStringLiteral("http://s.example/a.iso"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &drop);
    // Deliveries are queued, so an empty list straight after the drop would prove nothing. The
    // event loop has to run first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.empty());
}

TEST(DropTargetTest, AnErrorOfTheHandlerIsShownNotThrownIntoTheEventLoop) {
    App();
    testing::PromptLog prompts;
    QWidget panel;
    TDragAndDropOLE target(&panel);
    // This exception is thrown from the event loop, not from the drop, and Qt does not support
    // exceptions passing through its event handling. The target has to catch it itself.
    target.SetOnDrop([](TDragAndDropOLE&, const QString&) { throw std::runtime_error("broken"); });
    QMimeData data;
    data.setText(QStringLiteral("x"));
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &enter);
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &drop);
    // The drop counts as accepted because the handler has not run yet, so its failure cannot
    // change the answer given to the drag source.
    EXPECT_TRUE(drop.isAccepted());
    // The handler runs and throws in here. If the target let the error through, it would leave
    // this call and fail the test before the box is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts.Seen().size(), 1u);
    EXPECT_EQ(prompts.Seen()[0].text, QStringLiteral("broken"));
}

}  // namespace
}  // namespace drovi
