# The desktop's keyring, where a server's password is kept (Qt6Keychain is found by the
# platform's CMakeLists.txt).
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_sources(tunewisp_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Keyring.h
  ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeyring.h
  ${CMAKE_CURRENT_LIST_DIR}/SecretServiceKeyring.cpp)
target_link_libraries(tunewisp_platform PRIVATE qt6keychain Qt6::DBus)
