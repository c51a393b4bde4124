/*
 * Defines lcSubsonic under the same category name as lcSource, so one logging rule governs both.
 */
#include "SubsonicLog.h"

Q_LOGGING_CATEGORY(lcSubsonic, "tunewisp.source", QtWarningMsg)
