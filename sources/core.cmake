# The finder thread, the source syntax and factory, and the web lookup. The cover drawing
# (platform/form/CoverImage) is built here too: it is what the window does with a source's
# picture, and it logs as the source does.
target_sources(tunewisp_sources PRIVATE
  SourceLog.cpp SourceLog.h
  SongFinder.cpp SongFinder.h
  TrackIntake.cpp TrackIntake.h
  ListenerStore.h MemoryStore.cpp MemoryStore.h
  SourceSpec.cpp SourceSpec.h
  SourceKinds.cpp SourceKinds.h
  LocalPath.cpp LocalPath.h
  SourceFactory.cpp SourceFactory.h
  UnusableSource.cpp UnusableSource.h
  PendingSource.cpp PendingSource.h
  LookupText.cpp LookupText.h
  WebSource.cpp WebSource.h
  ${PROJECT_SOURCE_DIR}/platform/form/CoverImage.cpp ${PROJECT_SOURCE_DIR}/platform/form/CoverImage.h)
# The listener's database, and the shuffle that spaces out artists.
target_sources(tunewisp_sources PRIVATE
  DatabaseLog.cpp DatabaseLog.h ScanCache.h
  SqliteStatement.cpp SqliteStatement.h
  SqliteStore.cpp SqliteStore.h
  Shuffle.cpp Shuffle.h
  SpacedOrder.cpp SpacedOrder.h)
find_package(SQLite3 REQUIRED)
target_link_libraries(tunewisp_sources PRIVATE SQLite::SQLite3)
