// The Unity reports of the stack's test program, byte for byte, with the line
// numbers taken from the test sources so that editing them keeps this true.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

// What one program run left behind. A status of -1 stands apart from real exit codes, which are 0
// to 255, and means the program was not started or did not exit normally, for instance because a
// signal ended it.
struct ProgramRun {
    std::string output;
    int status = -1;
};

// The command goes through the shell, so it may begin with environment assignments, as the FIFO
// test's does. Standard output is captured; standard error is left where the test's own goes.
ProgramRun runProgram(const std::string& command)
{
    ProgramRun run;
    // Only programs this build made, named by the build itself, are run.
    FILE* pipe = popen(command.c_str(), "r"); // NOLINT(cert-env33-c)
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    // Reads to end of file before pclose, so a program that writes more than the pipe holds cannot
    // block while the test waits for it. Appending by length keeps any zero bytes in the output.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.output.append(buffer.data(), got);
    }
    // pclose gives a wait status, not an exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS before it compares equal to 2.
    const int waited = pclose(pipe);
    run.status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
    return run;
}

// The 1-based number of the first line of source that contains text.
std::string lineOf(const char* source, const std::string& text)
{
    std::ifstream in(source);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find(text) != std::string::npos) {
            return std::to_string(number);
        }
    }
    // Also reached when source cannot be opened, since getline then fails at once. The failure is
    // not fatal, so the caller carries on with a "?" that no real report line would match.
    ADD_FAILURE() << "no line holds " << text << " in " << source;
    return "?";
}

// The text in at picks the line number: a passing test is reported at its RUN_TEST line, a failing
// one at the assertion that stopped it.
std::string resultLine(const char* source, const std::string& at, const std::string& test,
                       const std::string& result)
{
    return "test_stack.cpp:" + lineOf(source, at) + ":" + test + ":" + result + "\n";
}

TEST(TestStackReport, passesWithTheRealStackInUnitysExactFormat)
{
    const std::string expected =
        resultLine(TEST_STACK_SOURCE, "RUN_TEST(test_push_and_top)", "test_push_and_top", "PASS") +
        resultLine(TEST_STACK_SOURCE, "RUN_TEST(test_pop)", "test_pop", "PASS") +
        resultLine(TEST_STACK_SOURCE, "RUN_TEST(test_clearStack)", "test_clearStack", "PASS") +
        "\n-----------------------\n3 Tests 0 Failures 0 Ignored \nOK\n";

    const ProgramRun run = runProgram(TEST_STACK);

    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 0);
}

TEST(TestStackReport, failsTwiceAgainstAFirstInFirstOutStack)
{
    // A queue hands back its oldest element, hence 10 where the stack's test expects 30. Both
    // failures are looked up by their assertion's opening text, while the passing test keeps its
    // RUN_TEST line.
    const std::string expected =
        resultLine(TEST_STACK_SOURCE, "TEST_ASSERT_EQUAL_INT(30,", "test_push_and_top",
                   "FAIL: Expected 30 Was 10") +
        resultLine(TEST_STACK_SOURCE, "TEST_ASSERT_EQUAL_INT(111,", "test_pop",
                   "FAIL: Expected 111 Was 222") +
        resultLine(TEST_STACK_SOURCE, "RUN_TEST(test_clearStack)", "test_clearStack", "PASS") +
        "\n-----------------------\n3 Tests 2 Failures 0 Ignored \nFAIL\n";

    // The failed tests are abandoned with their nodes still allocated, by
    // design; a leak checker must not turn that into a different status.
    const ProgramRun run =
        runProgram(std::string("ASAN_OPTIONS=detect_leaks=0 ") + TEST_STACK_FIFO);

    EXPECT_EQ(run.output, expected);
    // The exit status matches the failure count in the summary, here 2.
    EXPECT_EQ(run.status, 2);
}

TEST(TestStackReport, reportsEveryKindOfFailureAsUnityDoes)
{
    const char* source = UNITY_REPORT_PROBE_SOURCE;
    auto line = [source](const std::string& at, const std::string& test,
                         const std::string& result) {
        return "tests/fixtures/unity_report_probe.cpp:" + lineOf(source, at) + ":" + test + ":" +
               result + "\n";
    };
    // Listed in the order the probe runs its tests. The doubled backslashes stand for escapes
    // printed as text: a newline shows as \n, while a tab, byte 9, shows as \x09.
    const std::string expected =
        line("TEST_ASSERT_EQUAL_INT(-7", "test_equal_int_fails",
             "FAIL: Expected -7 Was 2147483647") +
        line("TEST_ASSERT_NULL(&value)", "test_null_fails", "FAIL: Expected NULL") +
        line("TEST_ASSERT_NOT_NULL(missing)", "test_not_null_fails", "FAIL: Expected Non-NULL") +
        line("TEST_FAIL_MESSAGE(\"two", "test_fail_message_is_escaped",
             "FAIL: two\\nlines\\x09and\\x01") +
        line("TEST_ASSERT_EQUAL_INT(1, 2)", "test_first_failure_ends_the_test",
             "FAIL: Expected 1 Was 2") +
        line("RUN_TEST(test_teardown_ran_after_every_test)", "test_teardown_ran_after_every_test",
             "PASS") +
        "\n-----------------------\n6 Tests 5 Failures 0 Ignored \nFAIL\n";

    const ProgramRun run = runProgram(UNITY_REPORT_PROBE);

    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.status, 5);
}

} // namespace
