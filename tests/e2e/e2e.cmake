# The real-desktop tests: Xvfb, openbox, trayer and PulseAudio with a null sink, the
# test song service on the address compiled into the program, and the program itself.
# They share the service's fixed port, so they run one at a time. Failing tests leave a
# screenshot, the program's stderr and the service's request log in e2e-artifacts/.
if(NOT TUNEWISP_SERVICE_URL MATCHES "^http://(127\\.0\\.0\\.1|localhost):[0-9]+/")
  message(STATUS "e2e tests not registered: TUNEWISP_SERVICE_URL is not a loopback address")
  return()
endif()

find_program(TUNEWISP_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TUNEWISP_PYTHON3)
  find_program(TUNEWISP_PYTHON3 python3)
endif()

# One CTest test per file, so that each has a time bound of its own and a slow machine
# is told which file ran long; still one at a time (the shared port).
file(GLOB tunewisp_e2e_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_*.py)
foreach(file IN LISTS tunewisp_e2e_files)
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "^test_" "" name ${name})
  add_test(NAME e2e.${name}
    COMMAND ${TUNEWISP_PYTHON3} -m pytest -q -rfEsx -p no:cacheprovider --durations=5 ${file}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(e2e.${name} PROPERTIES
    LABELS e2e
    RUN_SERIAL TRUE
    TIMEOUT 1200
    ENVIRONMENT "TUNEWISP_BIN=$<TARGET_FILE:tunewisp>;TUNEWISP_SERVICE_URL=${TUNEWISP_SERVICE_URL};TUNEWISP_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts;PYTHONDONTWRITEBYTECODE=1")
endforeach()
