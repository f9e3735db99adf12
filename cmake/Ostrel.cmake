# Helpers shared by every module.

# ostrel_add_gtest(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>])
# A GoogleTest executable under build/tests whose cases are registered with ctest.
function(ostrel_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(OSTREL_FUZZ_INSTRUMENTED)
    # The tests' own code is no fuzz target's: it runs at full speed.
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSTREL_TEST_DIR})
  target_compile_definitions(${name} PRIVATE
    OSTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OSTREL_BUILD_APP_DIR="${OSTREL_APP_DIR}")
  # The discovered tests get their properties through a generated script that
  # splits list values apart, so the engine's sandbox switch is a property of
  # its own rather than a second ENVIRONMENT entry.
  set(_env QT_QPA_PLATFORM=offscreen ${T_ENV})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 ENVIRONMENT "${_env}"
      ENVIRONMENT_MODIFICATION QTWEBENGINE_DISABLE_SANDBOX=set:1)
endfunction()

# ostrel_hide_symbols(<target>): only what the sources mark visible is exported.
function(ostrel_hide_symbols target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# ostrel_stage_in_bin(<target>): the target's file goes to build/app/Bin.
function(ostrel_stage_in_bin target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${OSTREL_BIN_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${OSTREL_BIN_DIR})
endfunction()

# ostrel_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [SEEDS <kind>])
# A libFuzzer target, built only when the compiler is clang (the sanitizer
# build uses clang); ctest runs it for a bounded time from a fixed seed, so a
# run is repeatable. Longer runs with fresh seeds are made by hand.
# SEEDS names the seed corpus it starts from: the folder <kind> of
# OSTREL_FUZZ_SEED_DIR, which tests/fuzz writes from the project's fixtures
# (iso2709, selected, recordtext, fieldedit, settings); ctest's run reads the
# seeds without writing to the folder.
function(ostrel_add_fuzzer name)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSTREL_TEST_DIR})
  set(_seeds)
  if(F_SEEDS)
    set(_seeds -seed_inputs=@${OSTREL_FUZZ_SEED_DIR}/${F_SEEDS}.list)
    add_dependencies(${name} ostrel_fuzz_seeds_written)
  endif()
  add_test(NAME ${name} COMMAND ${name} -seed=1 -max_total_time=20 -rss_limit_mb=2048 ${_seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()
