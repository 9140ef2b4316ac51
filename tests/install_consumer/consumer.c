#include <stack.h>

#include <stdio.h>

int main(void)
{
    int first = 1;
    int second = 2;
    StackNode* stack = NULL;
    stack = push(stack, &first);
    stack = push(stack, &second);
    const int* seen = top(stack);
    stack = pop(stack);
    const int ok = seen == &second && top(stack) == &first;
    clearStack(stack);
    puts(ok ? "stack from C: ok" : "stack from C: wrong order");
    return ok ? 0 : 1;
}
