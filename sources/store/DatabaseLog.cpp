/*
 * Defines the database's log category, silent below warnings unless logging rules enable more.
 */
#include "DatabaseLog.h"

Q_LOGGING_CATEGORY(lcDatabase, "tunewisp.database", QtWarningMsg)
