/*
 * Pushes the addresses of two strings and exits 0 only if they come back last in, first out.
 */
#include <stack.h>

#include <iostream>
#include <string>

int main()
{
    std::string first = "first";
    std::string second = "second";
    StackNode* stack = nullptr;
    stack = push(stack, &first);
    stack = push(stack, &second);
    // Read before pop takes &second off the stack.
    const void* seen = top(stack);
    stack = pop(stack);
    // Compares addresses, not text.
    const bool ok = seen == &second && top(stack) == &first;
    clearStack(stack);
    std::cout << (ok ? "stack from C++: ok" : "stack from C++: wrong order") << '\n';
    return ok ? 0 : 1;
}
