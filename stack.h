/* A last-in-first-out stack of untyped payload pointers, kept as a singly
 * linked list of heap nodes. A stack is nothing but the pointer to its top
 * node (its handle); the null handle is the empty stack. Nodes belong to the
 * stack; payloads belong to the caller and are never read or released here.
 * pop does not hand back the payload it drops: read it with top first.
 *
 *     StackNode* stack = NULL;
 *     StackNode* pushed = push(stack, &value);
 *     if (pushed == stack) {
 *         ... no memory: value is not on the stack, which is as it was ...
 *     }
 *     stack = pushed;
 *     int* seen = (int*)top(stack);
 *     stack = pop(stack);
 *     clearStack(stack);
 *     stack = NULL;
 *
 * There is no shared state: separate stacks may be used from separate threads
 * at once; one stack used from several needs the caller's own lock. The names
 * push, pop, top, clearStack, StackNode and struct Node are global, as are
 * STACK_H and STACK_MUST_USE_RESULT: a program that has its own by those names
 * cannot use this header as it is.
 */
#ifndef STACK_H
#define STACK_H

#include <stddef.h>

/* Dropping what push or pop returns loses the stack (or keeps a released
 * node), so compilers that can are asked to warn. */
#if defined(__GNUC__) || defined(__clang__)
#define STACK_MUST_USE_RESULT __attribute__((warn_unused_result))
#else
#define STACK_MUST_USE_RESULT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Node {
    void* data;        /* the payload handed to push, possibly null */
    struct Node* next; /* the node below, null in the bottom node */
} StackNode;

/* Returns the stack with data on top, or stack unchanged if no node fits in memory. */
STACK_MUST_USE_RESULT StackNode* push(StackNode* stack, void* data);

/* Releases the top node (never its payload) and returns the rest; empty stays empty. */
STACK_MUST_USE_RESULT StackNode* pop(StackNode* stack);

/* Returns the top payload, or null for the empty stack (as for a null payload). */
void* top(StackNode* stack);

/* Releases every node and no payload; the caller then sets its handle to null. */
void clearStack(StackNode* stack);

#ifdef __cplusplus
}
#endif

#endif
