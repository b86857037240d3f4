# quil_module(NAME [EXCLUDE regex] [ONLY regex] [DEPS ...]) builds the static library quil_NAME from the .cpp files of the
# current src/ folder and exposes src/ as include root, so headers are included as
# "folder/Header.h".
function(quil_module name)
  cmake_parse_arguments(ARG "" "EXCLUDE;ONLY" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    list(FILTER headers EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(ARG_ONLY)
    list(FILTER sources INCLUDE REGEX "${ARG_ONLY}")
    list(FILTER headers INCLUDE REGEX "${ARG_ONLY}")
  endif()
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(NOT sources)
    # A folder whose code has not landed yet: headers only.
    add_library(quil_${name} INTERFACE)
    target_include_directories(quil_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quil_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  file(GLOB uis CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  add_library(quil_${name} STATIC ${sources} ${headers} ${uis})
  target_include_directories(quil_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quil_${name} PUBLIC ${ARG_DEPS})
endfunction()

# quil_test(NAME [BUS] LIBS ...) builds the GoogleTest executable test_NAME from the .cpp files of
# the current tests/ folder, with the shared test main that isolates HOME and the XDG folders.
# BUS runs it on a private session bus of its own (dbus-run-session), so parallel tests never
# hear each other's broadcasts.
function(quil_test name)
  cmake_parse_arguments(ARG "BUS" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE quil_testmain ${ARG_LIBS})
  if(ARG_BUS)
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:test_${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "DBUS_FATAL_WARNINGS=1")
  else()
    add_test(NAME ${name} COMMAND test_${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
