# The finder thread, the source syntax and factory, and the web lookup. The cover drawing
# (platform/CoverImage) is built here too: it is what the window does with a source's
# picture, and it logs as the source does.
target_sources(tunewisp_sources PRIVATE
  SourceLog.cpp SourceLog.h
  SongFinder.cpp SongFinder.h
  ListenerStore.h MemoryStore.cpp MemoryStore.h
  SourceSpec.cpp SourceSpec.h
  SourceFactory.cpp SourceFactory.h
  UnusableSource.cpp UnusableSource.h
  PendingSource.cpp PendingSource.h
  LookupText.cpp LookupText.h
  WebSource.cpp WebSource.h
  ${PROJECT_SOURCE_DIR}/platform/CoverImage.cpp ${PROJECT_SOURCE_DIR}/platform/CoverImage.h)
