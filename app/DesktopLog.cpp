/*
 * Defines the logging category declared for the desktop integration.
 */
#include "DesktopLog.h"

Q_LOGGING_CATEGORY(lcDesktop, "tunewisp.desktop", QtWarningMsg)
