#pragma once

#include <QLoggingCategory>

// The desktop integration: media controls, the running-program socket, translations, the
// cover copy for media widgets. Warnings by default; QT_LOGGING_RULES="tunewisp.desktop.debug=true"
// adds the debug level.
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
