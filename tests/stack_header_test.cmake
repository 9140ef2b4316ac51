# Compiles tests/fixtures/stack_header_alone.c with COMPILER: plain it must
# compile cleanly; with -D${DROP} (if given) the compiler must refuse it for
# the dropped result, as -Werror makes its unused-result warning an error.
# usage: cmake -DCOMPILER=cc -DSOURCE_DIR=repo -DFIXTURE=file.c [-DDROP=MACRO] -P stack_header_test.cmake
# A whole compile, not -fsyntax-only: gcc diagnoses unused results only then.
set(flags -std=c11 -Wall -Wextra -Wpedantic -Werror -c -o /dev/null "-I${SOURCE_DIR}")
if(DEFINED DROP)
  list(APPEND flags "-D${DROP}")
endif()
execute_process(
  COMMAND "${COMPILER}" ${flags} "${FIXTURE}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT DEFINED DROP AND NOT status EQUAL 0)
  message(FATAL_ERROR "stack.h alone does not compile cleanly:\n${output}")
endif()
if(DEFINED DROP AND (status EQUAL 0 OR NOT output MATCHES "unused-result"))
  message(FATAL_ERROR "${DROP}: no unused-result diagnostic (status ${status}):\n${output}")
endif()
