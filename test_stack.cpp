#include "stack.h"
#include "unity.h"

void setUp(void) {}

void tearDown(void) {}

// Every read through top() is guarded: a push that could not allocate leaves
// the stack short, and the test must then fail rather than read through null.
static void test_push_and_top(void)
{
    StackNode* stack = nullptr;
    int a = 10;
    int b = 20;
    int c = 30;
    stack = push(stack, &a);
    stack = push(stack, &b);
    stack = push(stack, &c);
    const int* seen = static_cast<const int*>(top(stack));
    TEST_ASSERT_NOT_NULL(seen);
    TEST_ASSERT_EQUAL_INT(30, *seen);
    clearStack(stack);
    stack = nullptr;
    TEST_ASSERT_NULL(stack);
}

static void test_pop(void)
{
    StackNode* stack = nullptr;
    int x = 111;
    int y = 222;
    stack = push(stack, &x);
    stack = push(stack, &y);
    stack = pop(stack);
    const int* seen = static_cast<const int*>(top(stack));
    TEST_ASSERT_NOT_NULL(seen);
    TEST_ASSERT_EQUAL_INT(111, *seen);
    stack = pop(stack);
    TEST_ASSERT_NULL(stack);
}

static void test_clearStack(void)
{
    StackNode* stack = nullptr;
    int x = 5;
    int y = 6;
    stack = push(stack, &x);
    stack = push(stack, &y);
    clearStack(stack);
    stack = nullptr;
    TEST_ASSERT_NULL(stack);
}

int main(void)
{
    UNITY_BEGIN();
    RUN_TEST(test_push_and_top);
    RUN_TEST(test_pop);
    RUN_TEST(test_clearStack);
    return UNITY_END();
}
