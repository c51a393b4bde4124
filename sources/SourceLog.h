#pragma once

#include <QLoggingCategory>

// Where songs come from: failed lookups, scans and covers with their reasons (warning), and
// each song change (debug). Turn the debug level on with
// QT_LOGGING_RULES="tunewisp.source.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcSource)
