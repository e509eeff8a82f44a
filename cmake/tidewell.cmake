# Helpers shared by every folder's CMakeLists.txt.

# tidewell_test(NAME SOURCES a_test.cpp ... LIBS lib ...)
# One gtest executable per folder; tests are discovered one by one so ctest
# reports each case.
function(tidewell_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120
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
