# zuvo_component(<Folder> [DEPS <targets>...])
# One static library per component folder under src/, holding every source below it except
# those of sub-folders that are libraries of their own (they have a CMakeLists.txt). A part
# "Transfer/Wire" is the library zuvo::TransferWire. DEPS are the other libraries and
# components it may use.
function(zuvo_component folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  string(REPLACE "/" "" name "${folder}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  file(GLOB_RECURSE parts CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(part IN LISTS parts)
    get_filename_component(part_folder "${part}" DIRECTORY)
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${part_folder}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM sources "${source}")
      endif()
    endforeach()
  endforeach()
  if(NOT sources MATCHES "\\.cpp")
    # A component whose folder holds only headers so far.
    add_library(zuvo_${name} INTERFACE)
    add_library(zuvo::${name} ALIAS zuvo_${name})
    target_include_directories(zuvo_${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(zuvo_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(zuvo_${name} STATIC ${sources})
  add_library(zuvo::${name} ALIAS zuvo_${name})
  target_include_directories(zuvo_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(zuvo_${name} PUBLIC ${ARG_DEPS})
  set_target_properties(zuvo_${name} PROPERTIES AUTOMOC ON)
  list(FILTER sources INCLUDE REGEX "\\.h$")
  zuvo_header_check(zuvo_${name} ${sources})
endfunction()

# zuvo_header_check(<library> <headers>...)
# Compiles each header of a library on its own, included twice, with only what the library
# itself may use: a header that does not include what it uses, or reaches past the libraries it
# depends on, fails the build. Part of every build with the tests (target header_check).
function(zuvo_header_check library)
  if(NOT ZUVO_BUILD_TESTS OR NOT ZUVO_HEADER_CHECK OR NOT ARGN)
    return()
  endif()
  set(checks)
  foreach(header IN LISTS ARGN)
    file(RELATIVE_PATH included "${PROJECT_SOURCE_DIR}/src" "${header}")
    string(MAKE_C_IDENTIFIER "${included}" check)
    set(check "${PROJECT_BINARY_DIR}/header-check/${check}.cpp")
    file(CONFIGURE OUTPUT "${check}" CONTENT "#include \"${included}\"\n#include \"${included}\"\n")
    list(APPEND checks "${check}")
  endforeach()
  add_library(${library}_header_check OBJECT ${checks})
  target_link_libraries(${library}_header_check PRIVATE ${library})
  # Nothing here is run: parsing is the check, so nothing is optimised or batched.
  target_compile_options(${library}_header_check PRIVATE -O0)
  set_target_properties(${library}_header_check PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
  if(NOT TARGET header_check)
    add_custom_target(header_check ALL)
  endif()
  add_dependencies(header_check ${library}_header_check)
endfunction()

# zuvo_test_in_own_temp(<target>)
# CTest runs the executable `target` through zuvo_test_in_own_temp (tests/support): each test in
# a temporary folder of its own, which goes with all the test and the programs it started left
# there once they have ended. CMake 3.29 names the wrapper a launcher; before, an emulator, which
# CTest and test discovery use alike.
function(zuvo_test_in_own_temp target)
  set_target_properties(${target} PROPERTIES
    TEST_LAUNCHER "$<TARGET_FILE:zuvo_test_in_own_temp>"
    CROSSCOMPILING_EMULATOR "$<TARGET_FILE:zuvo_test_in_own_temp>")
  add_dependencies(${target} zuvo_test_in_own_temp)
endfunction()

# zuvo_test(<name> SOURCES <files>... LIBS <targets>... LABELS <labels>... [RESOURCE_LOCK <name>])
# One GoogleTest executable whose tests are registered with CTest under the given labels, each
# run in a temporary folder of its own. Tests that share a RESOURCE_LOCK never run at the same
# time.
function(zuvo_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zuvo_test_support ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  zuvo_test_in_own_temp(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Discovery passes its properties on as a flat list, which would split a list of labels;
  # the labels are set once the discovered tests are known instead.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_script}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  if(ARG_RESOURCE_LOCK)
    file(APPEND "${labels_script}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})\nendif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()
