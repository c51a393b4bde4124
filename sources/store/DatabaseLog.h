#pragma once

#include <QLoggingCategory>

// The listener's database: why it cannot be used and what the program does instead.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
