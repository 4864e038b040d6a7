# Shared helpers for the areas' CMakeLists.txt.

# vorlix_test(NAME name SOURCES ... [LIBS ...] [LABELS label] [RESOURCE_LOCK lock]
#             [ENVIRONMENT VAR=VALUE ...] [TIMEOUT seconds])
# A GoogleTest executable whose cases CTest discovers one by one.
# Label "input" marks tests that feed outside input: CI also runs them
# under the sanitizers. RESOURCE_LOCK serialises tests sharing a port.
function(vorlix_test)
  if(NOT VORLIX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vorlix_warnings GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The environment goes through an env launcher: list-valued properties do not
  # survive gtest_discover_tests. Give one label per test.
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;MESA_SHADER_CACHE_DISABLE=true;VORLIX_MESSAGE_BOX=stderr;${T_ENVIRONMENT}")
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS ${T_LABELS})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  list(APPEND props TIMEOUT ${T_TIMEOUT})
  # One line per binary for the repeated run in scripts/test: lock, working
  # directory, then the command, tab-separated.
  if(NOT T_RESOURCE_LOCK)
    set(T_RESOURCE_LOCK "-")
  endif()
  set(env_args env SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy MESA_SHADER_CACHE_DISABLE=true ${T_ENVIRONMENT})
  string(REPLACE ";" "\t" env_args "${env_args}")
  set_property(GLOBAL APPEND PROPERTY VORLIX_TEST_COMMANDS
    "${T_RESOURCE_LOCK}\t${CMAKE_CURRENT_BINARY_DIR}\t${env_args}\t$<TARGET_FILE:${T_NAME}>")
  gtest_discover_tests(${T_NAME}
    TEST_PREFIX "${T_NAME}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# vorlix_write_test_commands(): writes build/test_commands.txt, the lines
# vorlix_test collected; call it once every area is added.
function(vorlix_write_test_commands)
  if(NOT VORLIX_TESTS)
    return()
  endif()
  get_property(lines GLOBAL PROPERTY VORLIX_TEST_COMMANDS)
  string(REPLACE ";" "\n" content "${lines}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test_commands.txt CONTENT "${content}\n")
endfunction()

# vorlix_bench(NAME name SOURCES ... [LIBS ...]): a benchmark program, never run by CTest.
function(vorlix_bench)
  if(NOT VORLIX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} vorlix_warnings Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
