/*
 * Defines the category that the HTTP client's debug and warning lines go to.
 */
#include "HttpLog.h"

Q_LOGGING_CATEGORY(lcHttp, "tunewisp.http", QtWarningMsg)
