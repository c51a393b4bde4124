#pragma once

#include <QLoggingCategory>

// The HTTP client's log: every failed request, with curl's reason and the HTTP status.
// Warnings are on by default; QT_LOGGING_RULES="tunewisp.http.debug=true" adds more.
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
