#pragma once

// Loads Qt's own Chinese texts (standard dialogs, the text fields' context menu) into the
// application. Call once, after the application object exists.
namespace QtTranslations {
// False (and a log line) when the translation files are not installed.
bool install();
}
