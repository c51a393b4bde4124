# The music folder: a compact list of the songs under a folder, picked as a shuffle, with
# their tags and covers read by TagLib.
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
target_sources(tunewisp_sources PRIVATE
  FolderScanner.h FolderScanner.cpp
  FolderSource.h FolderSource.cpp
  FolderWatch.h FolderWatch.cpp
  PathList.h PathList.cpp
  RegularFile.h RegularFile.cpp
  TagReader.h TagReader.cpp
  TagStream.h TagStream.cpp)
target_link_libraries(tunewisp_sources PRIVATE PkgConfig::TAGLIB)
