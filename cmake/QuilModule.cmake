# quil_module(NAME SOURCES file... DEPS library...) builds the static library quil_NAME of the
# current src/ folder from the files listed (written out: cmake/CheckLayering.cmake stops the
# configure step when a .cpp or .h of the folder is in no list) and exposes src/ as include root,
# so headers are included as "folder/Header.h". DEPS are the libraries the folder's files include,
# in the folder order of src/CMakeLists.txt, then Qt modules, then the others.
function(quil_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quil_${name} STATIC ${ARG_SOURCES})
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
