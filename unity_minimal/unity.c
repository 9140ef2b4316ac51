/*
 * Runs tests one at a time and prints a result line for each, then a summary. UnityBegin resets
 * the shared record, each UnityDefaultTestRun call adds one test to it, and UnityEnd reports the
 * totals. A failing assertion prints its own result and jumps back into UnityDefaultTestRun, so
 * assertions may be called only from setUp, a test function or tearDown.
 */
#include "unity.h"

#include <setjmp.h>
#include <stdio.h>

/* One run's bookkeeping; a test program runs one test at a time, so a single
 * record is all the state a runner needs. */
static struct {
    const char* file;
    const char* testName;
    int testLine;
    int tests;
    int failures;
    int currentFailed;
    jmp_buf abortFrame;
} run; /* NOLINT(cppcoreguidelines-avoid-non-const-global-variables): Unity's calls share it */

static void printText(const char* text)
{
    static const char hex[] = "0123456789ABCDEF";
    /* Escaped like Unity does, so a message can never break the report's lines. */
    for (const unsigned char* c = (const unsigned char*)text; *c != '\0'; ++c) {
        /* Printable ASCII passes unchanged, a backslash included. */
        if (*c >= 32 && *c <= 126) {
            putchar(*c);
        } else if (*c == '\r') {
            fputs("\\r", stdout);
        } else if (*c == '\n') {
            fputs("\\n", stdout);
        } else {
            putchar('\\');
            putchar('x');
            /* High half first: byte 9 gives hex[0] and hex[9], printed as \x09. Reading the text
               as unsigned char keeps both indexes within 0 to 15. */
            putchar(hex[*c >> 4]);
            putchar(hex[*c & 0xF]);
        }
    }
}

static void printNumber(UNITY_INT number)
{
    printf("%jd", number);
}

static void printResultStart(UNITY_LINE_TYPE line)
{
    printText(run.file);
    putchar(':');
    printNumber((UNITY_INT)line);
    putchar(':');
    printText(run.testName);
    putchar(':');
}

UNITY_MINIMAL_NORETURN static void failAndAbandonTest(void)
{
    /* Set before the jump, because UnityDefaultTestRun learns of the failure from this flag. */
    run.currentFailed = 1;
    fflush(stdout);
    longjmp(run.abortFrame, 1);
}

void UnityBegin(const char* filename)
{
    run.file = filename;
    run.testName = NULL;
    run.tests = 0;
    run.failures = 0;
    run.currentFailed = 0;
}

void UnityDefaultTestRun(UnityTestFunction func, const char* funcName, int funcLineNum)
{
    run.testName = funcName;
    run.testLine = funcLineNum;
    run.tests++;
    if (setjmp(run.abortFrame) == 0) {
        setUp();
        func();
    }
    /* Arms the jump again for tearDown, which runs after a failure too. With the first target
       still in place, a failing tearDown would land above and be run again. */
    if (setjmp(run.abortFrame) == 0) {
        tearDown();
    }
    /* A failed test has already printed its line up to the newline, which is added below for both
       outcomes. */
    if (run.currentFailed) {
        run.failures++;
    } else {
        printResultStart((UNITY_LINE_TYPE)run.testLine);
        fputs("PASS", stdout);
    }
    run.currentFailed = 0;
    putchar('\n');
    fflush(stdout);
}

void UnityFail(const char* message, UNITY_LINE_TYPE line)
{
    /* Reached when tearDown asserts after its test has failed: it is abandoned without a second
       result line. */
    if (run.currentFailed) {
        failAndAbandonTest();
    }
    printResultStart(line);
    fputs("FAIL", stdout);
    if (message != NULL) {
        putchar(':');
        /* Messages from the NULL macros bring their own leading space, others get one here, so
           both read "FAIL: text". */
        if (message[0] != ' ') {
            putchar(' ');
        }
        printText(message);
    }
    failAndAbandonTest();
}

void UnityAssertEqualIntNumber(UNITY_INT expected, UNITY_INT actual, const char* message,
                               UNITY_LINE_TYPE line, UNITY_DISPLAY_STYLE_T style)
{
    (void)style;
    if (run.currentFailed) {
        failAndAbandonTest();
    }
    if (expected == actual) {
        return;
    }
    printResultStart(line);
    fputs("FAIL: Expected ", stdout);
    printNumber(expected);
    fputs(" Was ", stdout);
    printNumber(actual);
    if (message != NULL) {
        fputs(". ", stdout);
        printText(message);
    }
    failAndAbandonTest();
}

int UnityEnd(void)
{
    printf("\n-----------------------\n%d Tests %d Failures 0 Ignored \n%s\n", run.tests,
           run.failures, run.failures == 0 ? "OK" : "FAIL");
    fflush(stdout);
    /* The count, not a flag, so a test program can return it as its exit status. */
    return run.failures;
}
