#include "SongSource.h"

// Anchors the interface's virtual table in one object file.
SongSource::~SongSource() = default;
