# Sanitizer settings of every test process: leaks are reported (and fail the
# test) with only third-party leaks suppressed; a ThreadSanitizer build fails
# a test on its first race report.
set(BRUMO_ASAN_OPTIONS "detect_leaks=1:abort_on_error=1")
# Tests with a QGuiApplication: whole allocation stacks, so that the
# suppression of Qt's offscreen platform plugin can match (Debian's Qt has no
# frame pointers for the fast unwinder).
set(BRUMO_ASAN_GUI_OPTIONS "${BRUMO_ASAN_OPTIONS}:fast_unwind_on_malloc=0")
set(BRUMO_LSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
set(BRUMO_TSAN_OPTIONS "suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0")

# brumo_add_test(<name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <seconds>])
# Builds one Qt Test executable and registers it with CTest. Every test process
# runs on the offscreen platform with the software Quick backend, and a QML
# warning is fatal for tests that load QML (QT_FATAL_WARNINGS is not used since
# it would also abort on harmless Qt Core warnings; QML tests check warnings
# themselves through a message handler).
function(brumo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  if(BRUMO_TSAN)
    # Qt's synchronisation made visible to ThreadSanitizer (diagnostics/tsan).
    target_link_libraries(${name} PRIVATE qtsynctsan)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ASAN_OPTIONS=${BRUMO_ASAN_OPTIONS};LSAN_OPTIONS=${BRUMO_LSAN_OPTIONS};TSAN_OPTIONS=${BRUMO_TSAN_OPTIONS};UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;${T_ENV}")
endfunction()
