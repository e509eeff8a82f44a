# Helpers shared by every folder's CMakeLists.txt.

# tidewell_test(NAME [SANITIZE] SOURCES a_test.cpp ... LIBS lib ...)
# One gtest executable per folder; tests are discovered one by one so ctest
# reports each case. Cases carry the label "unit", or with SANITIZE the label
# "sanitize", and the executable joins the target tidewell_sanitize: the pass
# that runs again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Mark the folders whose tests exercise parsers of outside input, threads or
# the module host; the pass builds and runs those alone, to keep CI short.
function(tidewell_test name)
  cmake_parse_arguments(T "SANITIZE" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TIDEWELL_TESTS)
    # Never built, but there for the lines of the folder that name it.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(T_SANITIZE)
    set(labels sanitize)
    add_dependencies(tidewell_sanitize ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${labels}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Adds every sub-folder (one level below each named top folder, plus the top
# folder itself) that carries a CMakeLists.txt.
function(tidewell_add_rooms)
  foreach(top ${ARGN})
    if(EXISTS ${CMAKE_SOURCE_DIR}/${top}/CMakeLists.txt)
      add_subdirectory(${top})
    endif()
    file(GLOB subs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${top}/*)
    list(SORT subs)
    foreach(sub ${subs})
      if(IS_DIRECTORY ${sub} AND EXISTS ${sub}/CMakeLists.txt)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${sub})
        add_subdirectory(${rel})
      endif()
    endforeach()
  endforeach()
endfunction()
