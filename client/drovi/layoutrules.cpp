/*
 * Holds the arithmetic for the main window's panel sizes and the home page choice. The functions
 * touch no widget: the caller passes sizes in and applies the result.
 */
#include "client/drovi/layoutrules.h"

namespace drovi::layout {

int ToggleLeftWidth(int width) {
    return width == 0 ? kLeftWidth : 0;
}

int ToggleWorkHeight(int workHeight) {
    return workHeight == kWorkFolded ? kWorkOpen : kWorkFolded;
}

int ToggleWebHeight(int workHeight, int clientHeight) {
    return workHeight == clientHeight - kWebMargin ? kWorkOpen : clientHeight - kWebMargin;
}

// The last limit wins over the minimum: with clientHeight 60 a height of 33 is still cut to 60 -
// 38 = 22.
int DragWorkHeight(int workHeight, int dy, int formHeight, int clientHeight) {
    int h = workHeight + dy;
    if (h > formHeight)
        h = formHeight;
    if (h < kWorkMinimum)
        h = kWorkMinimum;
    if (h > clientHeight - kClientMargin)
        h = clientHeight - kClientMargin;
    return h;
}

int ResizeWorkHeight(int workHeight, int clientHeight) {
    return workHeight > clientHeight - kClientMargin ? clientHeight - kClientMargin : workHeight;
}

int AddressWidth(int goLeft, int addressLeft) {
    return goLeft - addressLeft - 6;
}

}  // namespace drovi::layout

namespace drovi::startup {

QString EffectiveHomePage(const QString& configured) {
    return configured.isEmpty() ? QStringLiteral("about:blank") : configured;
}

bool RecordAreaInFront(const QString& homePage) {
    return homePage.isEmpty() || homePage == QLatin1String("about:blank");
}

}  // namespace drovi::startup
