#pragma once

// Qt's own texts (the file dialog, the fields' context menu, the buttons of
// message boxes) in Traditional Chinese, like the rest of the window.
namespace translations {

// Installs Qt's Traditional Chinese translation into the application: from
// the "translations" folder beside the program (the Windows installation),
// else from Qt's own translations folder (Debian: qt6-translations-l10n).
// False when neither has it; Qt's texts then stay English.
bool LoadQtTranslations();

}  // namespace translations
