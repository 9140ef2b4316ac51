#include <stack.h>

#include <stdio.h>

int main(void)
{
    int first = 1;
    int second = 2;
    StackNode* stack = NULL;
    /* As in stack.h: a push that finds no memory leaves the stack as it was. */
    StackNode* pushed = push(stack, &first);
    if (pushed == stack) {
        puts("stack from C: no memory");
        return 1;
    }
    stack = pushed;
    pushed = push(stack, &second);
    if (pushed == stack) {
        clearStack(stack);
        puts("stack from C: no memory");
        return 1;
    }
    stack = pushed;
    const int* seen = top(stack);
    stack = pop(stack);
    const int ok = seen == &second && top(stack) == &first;
    clearStack(stack);
    puts(ok ? "stack from C: ok" : "stack from C: wrong order");
    return ok ? 0 : 1;
}
