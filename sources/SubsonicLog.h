#pragma once

#include <QLoggingCategory>

// The Subsonic source's messages, in the sources' category "tunewisp.source".
Q_DECLARE_LOGGING_CATEGORY(lcSubsonic)
