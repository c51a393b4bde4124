#pragma once

#include <QLoggingCategory>

// "tunewisp.source", warnings by default: why a folder, a file or a cover could not be read.
Q_DECLARE_LOGGING_CATEGORY(lcFolderSource)
