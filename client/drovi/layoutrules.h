// The main window's layout numbers and start-up choices, as plain functions.
#pragma once

#include <QString>

namespace drovi::layout {

inline constexpr int kLeftWidth = 200;
inline constexpr int kWorkFolded = 28;
inline constexpr int kWorkOpen = 300;
inline constexpr int kWorkMinimum = 33;
inline constexpr int kClientMargin = 38;  // pnClient height minus this is pnWork's maximum
inline constexpr int kWebMargin = 32;     // pnWork height that leaves only the web tools

/// \brief The left splitter's click: 200 when folded away, else 0.
int ToggleLeftWidth(int width);
/// \brief The work area's fold button: 300 when folded to 28, else 28.
int ToggleWorkHeight(int workHeight);
/// \brief The web button: 300 when the work area already fills the client
/// area but the web tools, else that height.
int ToggleWebHeight(int workHeight, int clientHeight);
/// \brief The top splitter dragged by `dy`: limited by the form's height,
/// then at least 33, then at most the client height minus 38.
int DragWorkHeight(int workHeight, int dy, int formHeight, int clientHeight);
/// \brief After a resize the work area is at most the client height minus 38.
int ResizeWorkHeight(int workHeight, int clientHeight);
/// \brief The address edit reaches to 6 pixels before the "转到" button.
int AddressWidth(int goLeft, int addressLeft);

}  // namespace drovi::layout

namespace drovi::startup {

/// \brief The configured home page, or "about:blank" when it is empty.
QString EffectiveHomePage(const QString& configured);
/// \brief The record area is in front at start when the home page is blank.
bool RecordAreaInFront(const QString& homePage);

}  // namespace drovi::startup
