// The Qt side of the record core's information box and message pump.
#pragma once

class QWidget;

namespace core::qt {

/// \brief Installs the Qt information box (caption, text, information icon,
/// OK) and the Qt event pump as the core's hooks. Call once on the GUI thread
/// after the application object exists.
void InstallUiHooks();

/// \brief The owner of the information boxes: none in the client library, the
/// notify window in the supplier order module. A destroyed owner counts as none.
void SetInfoBoxOwner(QWidget* owner);

}  // namespace core::qt
