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
  if(Qt6::Widgets IN_LIST ARG_DEPS)
    quil_precompile(quil_${name} WIDGETS)
  elseif(Qt6::Gui IN_LIST ARG_DEPS)
    quil_precompile(quil_${name} GUI)
  else()
    quil_precompile(quil_${name} CORE)
  endif()
endfunction()

# quil_precompile(TARGET CORE|GUI|WIDGETS|TESTS) precompiles the Qt (and for TESTS the
# GoogleTest) headers nearly every file includes: parsing them again for each file was a third of
# the build. The first target of a kind builds the precompiled header and the later ones of that
# kind reuse it (their compile options are the same), so it is built four times in all. Files
# still include what they use; QUIL_PRECOMPILE=OFF builds without, to check exactly that.
set(QUIL_PCH_CORE
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QString>
    <QStringList> <QVariant> <QVariantMap>
    <algorithm> <functional> <memory> <optional> <utility> <vector>)
set(QUIL_PCH_GUI ${QUIL_PCH_CORE} <QImage> <QColor>)
set(QUIL_PCH_WIDGETS ${QUIL_PCH_GUI} <QApplication> <QLabel> <QLineEdit> <QMessageBox>
    <QPushButton> <QTimer> <QWidget>)
set(QUIL_PCH_TESTS ${QUIL_PCH_WIDGETS} <QSignalSpy> <QTemporaryDir> <QTest> <gmock/gmock.h>
    <gtest/gtest.h>)
function(quil_precompile target kind)
  if(NOT QUIL_PRECOMPILE)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY QUIL_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${QUIL_PCH_${kind}})
    set_property(GLOBAL PROPERTY QUIL_PCH_OWNER_${kind} ${target})
  endif()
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
  quil_precompile(test_${name} TESTS)
  if(ARG_BUS)
    add_test(NAME ${name} COMMAND dbus-run-session -- $<TARGET_FILE:test_${name}>)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "DBUS_FATAL_WARNINGS=1")
  else()
    add_test(NAME ${name} COMMAND test_${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
