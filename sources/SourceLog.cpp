/*
 * Defines the category lcSource, with warnings and above enabled by default.
 */
#include "SourceLog.h"

Q_LOGGING_CATEGORY(lcSource, "tunewisp.source", QtWarningMsg)
