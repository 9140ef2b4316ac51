/* A small stand-in for the Unity test framework, used when no installed Unity
 * is found. It offers only what this project's test programs use, under
 * Unity's own names, and reports in Unity's exact format, so a test program
 * builds and prints the same against either. */
#ifndef UNITY_MINIMAL_UNITY_H
#define UNITY_MINIMAL_UNITY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lets compilers and analysers see that a failure never returns to its test. */
#if defined(__cplusplus)
#define UNITY_MINIMAL_NORETURN [[noreturn]]
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define UNITY_MINIMAL_NORETURN _Noreturn
#else
#define UNITY_MINIMAL_NORETURN
#endif

typedef intmax_t UNITY_INT;
typedef uint_least32_t UNITY_LINE_TYPE;
typedef void (*UnityTestFunction)(void);

typedef enum { UNITY_DISPLAY_STYLE_INT } UNITY_DISPLAY_STYLE_T;

/* Supplied by the test program; run before and after every test. */
void setUp(void);
void tearDown(void);

/* Starts a run whose result lines are prefixed with filename. */
void UnityBegin(const char* filename);

/* Prints the summary and returns the number of failed tests. */
int UnityEnd(void);

/* Runs setUp, func and tearDown; a failed assertion ends func, not the run. */
void UnityDefaultTestRun(UnityTestFunction func, const char* funcName, int funcLineNum);

/* Fails the running test at line with message and abandons it. */
UNITY_MINIMAL_NORETURN void UnityFail(const char* message, UNITY_LINE_TYPE line);

/* Fails the running test at line unless expected equals actual. */
void UnityAssertEqualIntNumber(UNITY_INT expected, UNITY_INT actual, const char* message,
                               UNITY_LINE_TYPE line, UNITY_DISPLAY_STYLE_T style);

#define UNITY_BEGIN() UnityBegin(__FILE__)
#define UNITY_END() UnityEnd()
#define RUN_TEST(func) UnityDefaultTestRun(func, #func, __LINE__)

#define TEST_ASSERT_EQUAL_INT(expected, actual)                                                    \
    UnityAssertEqualIntNumber((UNITY_INT)(expected), (UNITY_INT)(actual), NULL,                    \
                              (UNITY_LINE_TYPE)(__LINE__), UNITY_DISPLAY_STYLE_INT)
#define TEST_ASSERT_NULL(pointer)                                                                  \
    do {                                                                                           \
        if ((pointer) != NULL) {                                                                   \
            UnityFail(" Expected NULL", (UNITY_LINE_TYPE)(__LINE__));                              \
        }                                                                                          \
    } while (0)
#define TEST_ASSERT_NOT_NULL(pointer)                                                              \
    do {                                                                                           \
        if ((pointer) == NULL) {                                                                   \
            UnityFail(" Expected Non-NULL", (UNITY_LINE_TYPE)(__LINE__));                          \
        }                                                                                          \
    } while (0)
#define TEST_FAIL_MESSAGE(message) UnityFail((message), (UNITY_LINE_TYPE)(__LINE__))

#ifdef __cplusplus
}
#endif

#endif
