// Qt's own texts (standard buttons, file and colour dialogs, the web
// engine's menus) in the workstation's language.
#pragma once

class QCoreApplication;

namespace platform::qt {

/// \brief Installs Qt's Chinese (zh_CN) translations on `app`, once: a second
/// call on the same application object does nothing. The catalogues come
/// from Qt's translations folder. False when none could be loaded (Qt's
/// English texts then stay).
bool InstallQtTranslations(QCoreApplication& app);

}  // namespace platform::qt
